// The screen's world: what a kit name generates, what its events do and write to the log, how it lives
// from frame to frame, and what it draws.
#include "World.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace
{

World worldFor (const juce::String& kitName)
{
    World world;
    world.reset (World::seedFor (kitName));
    return world;
}

int activeShips (const World& world)
{
    int n = 0;
    for (const auto& ship : world.ships)
        n += ship.active ? 1 : 0;
    return n;
}

int activeShots (const World& world)
{
    int n = 0;
    for (const auto& shot : world.shots)
        n += shot.active ? 1 : 0;
    return n;
}

int aliveParticles (const World& world, int kind = -1)
{
    int n = 0;
    for (const auto& p : world.particles)
        n += p.alive && (kind < 0 || p.kind == kind) ? 1 : 0;
    return n;
}

// Everything generation decides, for comparing two worlds.
void expectSameWorld (const World& a, const World& b)
{
    EXPECT_EQ (a.seed, b.seed);
    EXPECT_EQ (a.rng, b.rng);
    EXPECT_EQ (a.name, b.name);
    EXPECT_EQ (a.crews[0], b.crews[0]);
    EXPECT_EQ (a.crews[1], b.crews[1]);
    EXPECT_EQ (a.eventLine, b.eventLine);
    EXPECT_EQ (a.ground, b.ground);
    ASSERT_EQ (a.farTowers.size(), b.farTowers.size());
    ASSERT_EQ (a.nearTowers.size(), b.nearTowers.size());
    for (size_t i = 0; i < a.nearTowers.size(); ++i)
    {
        EXPECT_EQ (a.nearTowers[i].x, b.nearTowers[i].x);
        EXPECT_EQ (a.nearTowers[i].height, b.nearTowers[i].height);
        EXPECT_EQ (a.nearTowers[i].seed, b.nearTowers[i].seed);
    }
    ASSERT_EQ (a.spots.size(), b.spots.size());
    for (size_t i = 0; i < a.spots.size(); ++i)
    {
        EXPECT_EQ (a.spots[i].x, b.spots[i].x);
        EXPECT_EQ (a.spots[i].y, b.spots[i].y);
        EXPECT_EQ (a.spots[i].ship, b.spots[i].ship);
    }
    for (size_t i = 0; i < a.ships.size(); ++i)
    {
        EXPECT_EQ (a.ships[i].active, b.ships[i].active);
        EXPECT_EQ (a.ships[i].number, b.ships[i].number);
    }
    for (size_t i = 0; i < a.miners.size(); ++i)
    {
        EXPECT_EQ (a.miners[i].active, b.miners[i].active);
        EXPECT_EQ (a.miners[i].x, b.miners[i].x);
        EXPECT_EQ (a.miners[i].hp, b.miners[i].hp);
    }
    EXPECT_EQ (activeShots (a), activeShots (b));
    EXPECT_EQ (aliveParticles (a), aliveParticles (b));
    EXPECT_EQ (a.refineryX, b.refineryX);
    EXPECT_EQ (a.arrivalTimer, b.arrivalTimer);
    EXPECT_EQ (a.shotTimer, b.shotTimer);
    EXPECT_EQ (a.time, b.time);
    EXPECT_EQ (a.kickLevel, b.kickLevel);
}

// A world where only the listed miners fly, at the given places.
struct MinerPlace
{
    int slot;
    float x, y;
};

void placeMiners (World& world, std::initializer_list<MinerPlace> places)
{
    for (auto& miner : world.miners)
        miner.active = false;
    for (const auto& p : places)
    {
        auto& miner = world.miners[(size_t) p.slot];
        miner.active = true;
        miner.x = p.x;
        miner.y = p.y;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Generation

TEST (WorldGeneration, PinsTheWorldOfTwoKitNames)
{
    struct SpotFact
    {
        int x, y, ship;
    };
    struct Case
    {
        const char* kit;
        const char* port;
        const char* crew0;
        const char* crew1;
        std::vector<SpotFact> spots;
        const char* ship0;
        const char* ship1;
    };
    const Case cases[] = {
        { "Hull Breach",
          "ORNTIR",
          "PELL",
          "CINDER",
          { { 57, 92, 0 }, { 176, 92, -1 }, { 241, 92, 1 }, { 286, 62, -1 } },
          "HAULER ORNTIR-35",
          "LANDER ORNTIR-22" },
        { "Night Shift",
          "KARHAL",
          "CORVID",
          "CINDER",
          { { 26, 63, 0 }, { 43, 68, -1 }, { 56, 92, 1 }, { 167, 92, -1 }, { 243, 50, -1 }, { 267, 55, -1 } },
          "LANDER KARHAL-3",
          "SHUTTLE KARHAL-18" },
        // A roof spot and a ground pad share x = 60: the roof spot, made first, keeps the lower number.
        { "A",
          "HALPYX",
          "IBIS",
          "BASALT",
          { { 21, 57, 0 }, { 60, 68, -1 }, { 60, 92, 1 }, { 112, 44, -1 }, { 141, 47, -1 }, { 157, 92, -1 } },
          "HAULER HALPYX-10",
          "SHUTTLE HALPYX-13" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.kit);
        const World world = worldFor (c.kit);
        EXPECT_EQ (world.name, c.port);
        EXPECT_EQ (world.crews[0], c.crew0);
        EXPECT_EQ (world.crews[1], c.crew1);
        EXPECT_EQ (world.eventLine, juce::String ("PORT ") + c.port + juce::String::fromUTF8 (" \xc2\xb7 ") + c.crew0
                                        + " AND " + c.crew1 + " ON THE CLAIMS");
        EXPECT_EQ (world.sinceEvent, 0.0f);
        ASSERT_EQ (world.spots.size(), c.spots.size());
        for (size_t i = 0; i < c.spots.size(); ++i)
        {
            EXPECT_EQ (world.spots[i].x, c.spots[i].x) << i;
            EXPECT_EQ (world.spots[i].y, c.spots[i].y) << i;
            EXPECT_EQ (world.spots[i].ship, c.spots[i].ship) << i;
            EXPECT_EQ (world.spots[i].number, (int) i + 1) << i;
        }
        EXPECT_EQ (world.shipName (world.ships[0]), c.ship0);
        EXPECT_EQ (world.shipName (world.ships[1]), c.ship1);
        EXPECT_EQ (activeShips (world), 2);
    }

    // A few more facts of the first world, each from its own step of the generation.
    const World hull = worldFor ("Hull Breach");
    EXPECT_EQ (hull.seed, 3202463045u);
    EXPECT_EQ (hull.farTowers.size(), 38u);
    EXPECT_EQ (hull.nearTowers.size(), 17u);
    EXPECT_EQ (hull.ground[0], 70);
    EXPECT_EQ (hull.ground[150], 71);
    EXPECT_EQ (hull.beaconX[0], 78);
    EXPECT_EQ (hull.beaconX[1], 216);
    EXPECT_EQ (hull.ships[0].kind, 1);
    EXPECT_EQ (hull.ships[0].phase, 1);
    EXPECT_EQ (hull.ships[0].dwell, 5.0f);
    EXPECT_NEAR (hull.ships[0].stay, 9.5448f, 1e-3);
    EXPECT_NEAR (hull.refineryX, 76.0866f, 1e-3);
    EXPECT_NEAR (hull.claims[0].x, 202.555f, 1e-3);
    EXPECT_NEAR (hull.miners[1].x, 279.126f, 1e-3);
    EXPECT_NEAR (hull.arrivalTimer, 2.43716f, 1e-4);
    EXPECT_NEAR (hull.shotTimer, 2.55012f, 1e-4);
}

TEST (WorldGeneration, TheSameNameGivesTheSameWorldWhateverCameBefore)
{
    const World fresh = worldFor ("Hull Breach");

    // A world that has lived through another kit, its events and many frames, then is rebuilt.
    World used = worldFor ("Night Shift");
    for (int frame = 0; frame < 300; ++frame)
    {
        used.padHit (frame % 8, 0.9f);
        used.step (frame / 15.0);
    }
    used.draw();
    used.reset (World::seedFor ("Hull Breach"));
    expectSameWorld (fresh, used);

    // The beat is the processor's, copied in every frame; the rest of the picture is the world's own.
    World a = fresh;
    World b = used;
    b.beat = a.beat;
    a.draw();
    b.draw();
    EXPECT_EQ (a.pixels, b.pixels);

    // A renamed kit changes the landscape, the port and the crews.
    const World renamed = worldFor ("Hull Breach 2");
    EXPECT_NE (renamed.name, fresh.name);
    EXPECT_NE (renamed.ground, fresh.ground);
    EXPECT_TRUE (renamed.crews[0] != fresh.crews[0] || renamed.crews[1] != fresh.crews[1]);
}

TEST (WorldGeneration, RulesHoldForEveryName)
{
    std::set<juce::String> syllables (std::begin (World::kSyllables), std::end (World::kSyllables));
    for (int i = 0; i < 400; ++i)
    {
        const juce::String kit = "Kit " + juce::String (i);
        SCOPED_TRACE (kit);
        const World world = worldFor (kit);

        ASSERT_EQ (world.name.length(), 6);
        EXPECT_EQ (syllables.count (world.name.substring (0, 3)), 1u);
        EXPECT_EQ (syllables.count (world.name.substring (3)), 1u);
        EXPECT_NE (world.crews[0], world.crews[1]);

        ASSERT_EQ (world.ground.size(), 300u);
        for (int y : world.ground)
        {
            EXPECT_GE (y, 61);
            EXPECT_LE (y, 79);
        }

        // At most four roof spots survive, then ground pads up to six in all; numbered left to right.
        const auto& spots = world.spots;
        ASSERT_GE (spots.size(), 3u);
        ASSERT_LE (spots.size(), 6u);
        int roof = 0;
        for (size_t k = 0; k < spots.size(); ++k)
        {
            roof += spots[k].y != 92 ? 1 : 0;
            EXPECT_EQ (spots[k].number, (int) k + 1);
            if (k > 0)
            {
                EXPECT_LE (spots[k - 1].x, spots[k].x);
            }
        }
        EXPECT_LE (roof, 4);
        int pads = 0;
        for (const auto& tower : world.nearTowers)
            pads += tower.pad ? 1 : 0;
        EXPECT_GE (pads, roof);

        // Ships 0 and 1 stand landed on the first and third spots; nothing else flies yet.
        EXPECT_EQ (world.spots[0].ship, 0);
        EXPECT_EQ (world.spots[2].ship, 1);
        EXPECT_EQ (world.ships[0].spot, 0);
        EXPECT_EQ (world.ships[1].spot, 2);
        EXPECT_EQ (activeShips (world), 2);
        EXPECT_EQ (activeShots (world), 0);
        EXPECT_EQ (aliveParticles (world), 0);

        // Crew 0 starts on the left, crew 1 on the right.
        for (const auto& miner : world.miners)
        {
            EXPECT_TRUE (miner.active);
            EXPECT_EQ (miner.hp, 3);
            const float left = miner.side == 0 ? 20.0f : 180.0f;
            EXPECT_GE (miner.x, left);
            EXPECT_LT (miner.x, left + 100);
        }
        EXPECT_GE (world.beaconX[0], 20);
        EXPECT_LE (world.beaconX[0], 89);
        EXPECT_GE (world.beaconX[1], 170);
        EXPECT_LE (world.beaconX[1], 259);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Events

TEST (WorldEvents, TheLogShowsOneUnforcedLineEveryTwoAndAHalfSecondsButForcedLinesAlways)
{
    World world = worldFor ("Hull Breach");
    const juce::String port = world.eventLine;

    // Within 2.5 seconds of the port's line an arrival happens but its line is dropped.
    world.sinceEvent = 1.0f;
    world.arrive();
    EXPECT_EQ (activeShips (world), 3);
    EXPECT_EQ (world.eventLine, port);
    EXPECT_EQ (world.sinceEvent, 1.0f);

    // At 2.5 seconds it shows, and the window starts again.
    world.sinceEvent = 2.5f;
    world.arrive();
    EXPECT_TRUE (world.eventLine.contains (" ON FINAL, PAD ")) << world.eventLine;
    EXPECT_EQ (world.sinceEvent, 0.0f);
    const juce::String arrival = world.eventLine;
    world.shoot (0);
    EXPECT_EQ (world.eventLine, arrival);

    // A lift-off and a destroyed miner replace the line at once.
    world.lift (0);
    EXPECT_EQ (world.eventLine, "HAULER ORNTIR-35 LIFTS OFF, PAD 1");
    world.sinceEvent = 0.1f;
    world.blowUp (3);
    EXPECT_TRUE (world.eventLine.startsWith ("CINDER MINER 2 DOWN OVER CLAIM ")) << world.eventLine;
    EXPECT_EQ (world.sinceEvent, 0.0f);

    // Stepping counts the time on.
    for (int i = 0; i < 75; ++i)
        world.step (0);
    EXPECT_NEAR (world.sinceEvent, 2.5f, 1e-3);
}

TEST (WorldEvents, AnArrivalTakesAFreeSpotAndTheFirstFreeSlot)
{
    World world = worldFor ("Hull Breach");
    world.sinceEvent = 99;
    world.arrive();
    const auto& ship = world.ships[2];
    ASSERT_TRUE (ship.active);
    EXPECT_EQ (ship.phase, 0);
    EXPECT_EQ (ship.y, -8.0f);
    EXPECT_EQ (ship.vy, 30.0f);
    ASSERT_TRUE (ship.spot == 1 || ship.spot == 3) << ship.spot;
    const auto& spot = world.spots[(size_t) ship.spot];
    EXPECT_EQ (spot.ship, 2);
    EXPECT_LE (std::abs (ship.x - (float) spot.x), 25.0f);
    EXPECT_EQ (world.eventLine, world.shipName (ship) + " ON FINAL, PAD " + juce::String (spot.number));

    // The next one takes the last free spot; then there is none and nothing changes, not even the generator.
    world.arrive();
    EXPECT_TRUE (world.ships[3].active);
    for (const auto& s : world.spots)
        EXPECT_GE (s.ship, 0);
    world.sinceEvent = 99;
    const uint32_t rng = world.rng;
    world.padHit (5, 1.0f);
    EXPECT_EQ (activeShips (world), 4);
    EXPECT_EQ (world.rng, rng);
    EXPECT_EQ (world.sinceEvent, 99.0f);

    // With all six ship slots busy, free spots do not matter.
    World full = worldFor ("Night Shift");
    for (auto& s : full.ships)
        s.active = true;
    full.sinceEvent = 99;
    full.arrive();
    EXPECT_EQ (full.spots[1].ship, -1);
    EXPECT_EQ (full.sinceEvent, 99.0f);
}

TEST (WorldEvents, TheKickLiftsTheLongestLandedShipOrBringsOneIn)
{
    struct Case
    {
        float dwell0, dwell1;
        int lifts; // slot expected to lift, -1 for an arrival instead
    };
    const Case cases[] = {
        { 5.0f, 5.0f, 0 },  // equal dwell: the lower slot
        { 3.0f, 6.0f, 1 },  // the longest on its pad
        { 1.3f, 1.0f, 0 },  // only one has stood long enough
        { 1.2f, 0.5f, -1 }, // just landed: a new ship comes instead
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.dwell0);
        World world = worldFor ("Hull Breach");
        world.ships[0].dwell = c.dwell0;
        world.ships[1].dwell = c.dwell1;
        world.padHit (0, 0.7f);
        EXPECT_EQ (world.kickLevel, 0.7f);
        if (c.lifts < 0)
        {
            EXPECT_EQ (world.ships[0].phase, 1);
            EXPECT_EQ (world.ships[1].phase, 1);
            EXPECT_TRUE (world.ships[2].active);
            EXPECT_EQ (world.ships[2].phase, 0);
        }
        else
        {
            EXPECT_EQ (world.ships[(size_t) c.lifts].phase, 2);
            EXPECT_EQ (world.ships[(size_t) (1 - c.lifts)].phase, 1);
            EXPECT_FALSE (world.ships[2].active);
        }
    }
}

TEST (WorldEvents, ALiftOffRaisesDustAndHoldsTheSpotUntilTheShipHasClimbed)
{
    World world = worldFor ("Hull Breach");
    world.lift (1);
    const auto& ship = world.ships[1];
    EXPECT_EQ (ship.phase, 2);
    EXPECT_EQ (ship.vy, -6.0f);
    EXPECT_EQ (ship.flame, 1.0f);
    EXPECT_EQ (aliveParticles (world, 4), 12);
    for (const auto& p : world.particles)
        if (p.alive)
        {
            EXPECT_LE (p.vy, 0.0f);
            EXPECT_EQ (p.y, ship.y - 1);
        }
    EXPECT_EQ (world.eventLine, "LANDER ORNTIR-22 LIFTS OFF, PAD 3");

    // Lifting twice, or lifting a ship that is not landed, does nothing.
    const uint32_t rng = world.rng;
    world.lift (1);
    world.lift (4);
    EXPECT_EQ (world.rng, rng);

    const float spotY = (float) world.spots[2].y;
    int frames = 0;
    while (ship.active && frames < 300)
    {
        world.step (0);
        ++frames;
        if (ship.active)
        {
            EXPECT_EQ (world.spots[2].ship == 1, ship.y >= spotY - 2) << ship.y;
        }
    }
    EXPECT_FALSE (ship.active);
    EXPECT_EQ (world.spots[2].ship, -1);
}

TEST (WorldEvents, AShotFliesAtTheNearestRivalAndTheLineIsWrittenEvenWithoutAFreeSlot)
{
    World world = worldFor ("Hull Breach");
    // One miner of crew 0; two of crew 1 at the same distance, the lower slot wins; a farther one.
    placeMiners (world, { { 0, 100, 40 }, { 3, 130, 40 }, { 5, 70, 40 }, { 1, 100, 90 } });
    world.sinceEvent = 99;
    world.shoot (0);
    const auto& shot = world.shots[0];
    ASSERT_TRUE (shot.active);
    EXPECT_EQ (shot.side, 0);
    EXPECT_EQ (shot.target, 3);
    EXPECT_EQ (shot.x, 100.0f);
    EXPECT_EQ (shot.y, 39.0f);
    EXPECT_FLOAT_EQ (shot.vx, 170.0f);
    EXPECT_FLOAT_EQ (shot.vy, 0.0f);
    EXPECT_FLOAT_EQ (shot.life, 1.4f);
    EXPECT_EQ (world.eventLine, "PELL FIRES ON CINDER");

    // Two miners on the same point: the speed is divided by at least 1.
    placeMiners (world, { { 1, 50, 50 }, { 2, 50, 50 } });
    world.shoot (1);
    EXPECT_EQ (world.shots[1].target, 2);
    EXPECT_EQ (world.shots[1].vx, 0.0f);

    // All 24 shots in flight: no new shot, but the line still follows the log rule.
    for (auto& s : world.shots)
        s.active = true;
    world.sinceEvent = 99;
    world.shoot (0);
    EXPECT_EQ (activeShots (world), 24);
    EXPECT_EQ (world.eventLine, "PELL FIRES ON CINDER");
    EXPECT_EQ (world.sinceEvent, 0.0f);
}

TEST (WorldEvents, APadHitOnACrewWithoutMinersWritesNothingButStillFlipsTheTurn)
{
    World world = worldFor ("Hull Breach");
    placeMiners (world, { { 1, 200, 30 }, { 3, 220, 30 } }); // crew 0 has none left
    world.sinceEvent = 99;
    const uint32_t rng = world.rng;
    world.padHit (1, 1.0f);
    EXPECT_EQ (world.turn, 1);
    EXPECT_EQ (activeShots (world), 0);
    EXPECT_EQ (world.sinceEvent, 99.0f);
    EXPECT_EQ (world.rng, rng);
    world.padHit (2, 1.0f); // crew 1 fires at nobody either
    EXPECT_EQ (world.turn, 0);
    EXPECT_EQ (activeShots (world), 0);
}

TEST (WorldEvents, ADestroyedMinerBurstsAndNamesTheNearestClaim)
{
    World world = worldFor ("Hull Breach");
    // Claims 2 and 3 lie 10 pixels either side of the miner: the lower index wins.
    world.claims[0].x = 30;
    world.claims[1].x = 60;
    world.claims[2].x = 40;
    world.claims[3].x = 250;
    placeMiners (world, { { 4, 50, 30 }, { 1, 200, 30 } });
    world.sinceEvent = 0;
    world.blowUp (4);
    EXPECT_FALSE (world.miners[4].active);
    EXPECT_GE (world.miners[4].respawn, 4.0f);
    EXPECT_LT (world.miners[4].respawn, 8.0f);
    EXPECT_EQ (world.eventLine, "PELL MINER 3 DOWN OVER CLAIM 2");
    EXPECT_EQ (aliveParticles (world, 0), 18);
    EXPECT_EQ (aliveParticles (world, 2), 7);
    EXPECT_EQ (aliveParticles (world, 3), 6);

    // An inactive miner cannot be destroyed again.
    const uint32_t rng = world.rng;
    world.blowUp (4);
    EXPECT_EQ (world.rng, rng);

    // Pad 7 takes one of the active miners; with none left it bursts at a claim without a line.
    world.padHit (7, 1.0f);
    EXPECT_FALSE (world.miners[1].active);
    const juce::String line = world.eventLine;
    world.sinceEvent = 99;
    const int before = aliveParticles (world, 0);
    world.padHit (7, 1.0f);
    EXPECT_EQ (aliveParticles (world, 0), before + 14);
    EXPECT_EQ (world.eventLine, line);
}

TEST (WorldEvents, ABurstFillsTheDeadSlotsItFindsAndDropsTheRest)
{
    World world = worldFor ("Hull Breach");
    for (size_t i = 0; i < world.particles.size(); ++i)
        world.particles[i].alive = i % 44 != 0; // five dead slots
    world.burst (10, 20, 8, 10, 4, 1.0f, 2);
    EXPECT_EQ (aliveParticles (world), 220);
    for (size_t i = 0; i < world.particles.size(); i += 44)
    {
        const auto& p = world.particles[i];
        EXPECT_EQ (p.kind, 4);
        EXPECT_EQ (p.x, 10.0f);
        EXPECT_EQ (p.gravity, 2.0f);
        EXPECT_LE (p.vy, 0.0f);
        EXPECT_GE (p.life, 0.6f);
        EXPECT_LE (p.life, 1.0f);
        EXPECT_EQ (p.maxLife, p.life);
        const float speed = std::hypot (p.vx, p.vy * 4);
        EXPECT_GE (speed, 2.999f);
        EXPECT_LE (speed, 10.001f);
    }
}

TEST (WorldEvents, TheRefineryCutsTheNearestClaimInReachOrTheRidge)
{
    World world = worldFor ("Hull Breach");
    world.refineryX = 100;               // the beam starts at (123, 36)
    world.claims[0] = { 123, 30, 3, 1 }; // above the beam's start: never cut
    world.claims[1] = { 160, 60, 3, 1 }; // in reach
    world.claims[2] = { 130, 50, 3, 1 }; // nearer
    world.claims[3] = { 250, 60, 3, 1 }; // out of reach
    world.sinceEvent = 99;
    world.padHit (6, 0.8f);
    EXPECT_EQ (world.beamLevel, 0.8f);
    EXPECT_EQ (world.beamX, 130.0f);
    EXPECT_EQ (world.beamY, 50.0f);
    EXPECT_EQ (world.eventLine, "REFINERY CUTS CLAIM 3");

    // No claim in reach: a ridge point near the refinery, kept between x 4 and 296.
    for (auto& claim : world.claims)
        claim.y = 20;
    const struct
    {
        float refineryX;
        float low, high;
    } ridges[] = { { -110, 4, 4 }, { 100, 103, 143 }, { 300, 296, 296 } };
    for (const auto& r : ridges)
    {
        world.refineryX = r.refineryX;
        world.sinceEvent = 99;
        world.refineryCut();
        EXPECT_GE (world.beamX, r.low);
        EXPECT_LE (world.beamX, r.high);
        EXPECT_EQ (world.beamY, (float) world.ground[(size_t) (int) world.beamX]);
        EXPECT_EQ (world.eventLine, "REFINERY CUTS THE RIDGE");
    }
}

// ---------------------------------------------------------------------------------------------------------
// Stepping

TEST (WorldStep, LeftAloneShipsArriveAndCrewsFireOnTheirTimers)
{
    World world = worldFor ("Night Shift");
    int arrivals = 0;
    int volleys = 0;
    for (int frame = 0; frame < 30 * 120; ++frame)
    {
        const float arrival = world.arrivalTimer;
        const float shot = world.shotTimer;
        const int turn = world.turn;
        world.step (frame / 15.0);
        if (world.arrivalTimer > arrival)
        {
            ++arrivals;
            EXPECT_GE (world.arrivalTimer, 6.0f);
            EXPECT_LT (world.arrivalTimer, 15.0f);
        }
        if (world.shotTimer > shot)
        {
            ++volleys;
            EXPECT_NE (world.turn, turn);
            EXPECT_GE (world.shotTimer, 1.5f);
            EXPECT_LT (world.shotTimer, 4.5f);
        }
    }
    EXPECT_GE (arrivals, 8); // one every 6 to 15 seconds over two minutes
    EXPECT_LE (arrivals, 21);
    EXPECT_GE (volleys, 26); // one every 1.5 to 4.5 seconds
    EXPECT_LE (volleys, 81);
    EXPECT_NEAR (world.time, 120.0f, 0.01f);
    EXPECT_EQ (world.beat, (30 * 120 - 1) / 15.0);
}

TEST (WorldStep, ADescendingShipLandsOnItsSpot)
{
    World world = worldFor ("Hull Breach");
    world.arrive();
    const auto& ship = world.ships[2];
    const auto& spot = world.spots[(size_t) ship.spot];
    int frames = 0;
    while (ship.phase == 0 && frames < 600)
    {
        world.step (0);
        ++frames;
        if (ship.phase == 0)
        {
            EXPECT_GE (ship.flame, 0.35f);
            EXPECT_LE (ship.y, (float) spot.y);
        }
    }
    ASSERT_EQ (ship.phase, 1);
    EXPECT_EQ (ship.x, (float) spot.x);
    EXPECT_EQ (ship.y, (float) spot.y);
    EXPECT_EQ (ship.flame, 0.0f);
    EXPECT_EQ (ship.dwell, 0.0f);
    EXPECT_GE (ship.stay, 7.0f);
    EXPECT_LT (ship.stay, 19.0f);
    EXPECT_GE (aliveParticles (world, 4), 8); // the touch-down dust
}

TEST (WorldStep, MinersAreHitByShotsAndComeBack)
{
    World world = worldFor ("Hull Breach");
    placeMiners (world, { { 0, 60, 30 }, { 1, 62, 30 } });
    world.miners[1].hp = 2;
    world.shotTimer = 100;
    world.arrivalTimer = 100;
    auto& shot = world.shots[5];
    shot = { true, 0, 1, 61, 30, 0, 0, 1 };
    world.step (0);
    EXPECT_FALSE (shot.active);
    EXPECT_EQ (world.miners[1].hp, 1);
    EXPECT_EQ (world.miners[1].flash, 0.15f);
    EXPECT_EQ (aliveParticles (world, 1), 5);

    // The last hit destroys it.
    shot = { true, 0, 1, world.miners[1].x, world.miners[1].y, 0, 0, 1 };
    world.step (0);
    EXPECT_FALSE (world.miners[1].active);
    EXPECT_TRUE (world.eventLine.startsWith ("CINDER MINER 1 DOWN")) << world.eventLine;

    // A shot at a miner that is gone flies on until its life is used up.
    shot = { true, 0, 1, 100, 30, 10, 0, 0.05f };
    world.step (0);
    EXPECT_TRUE (shot.active);
    world.step (0);
    EXPECT_FALSE (shot.active);

    // The replacement enters from its crew's edge after its respawn time, and says so.
    world.miners[1].respawn = 0.01f;
    world.sinceEvent = 99;
    world.step (0);
    const auto& miner = world.miners[1];
    EXPECT_TRUE (miner.active);
    EXPECT_EQ (miner.hp, 3);
    EXPECT_EQ (miner.x, 306.0f);
    EXPECT_EQ (miner.vx, -15.0f);
    EXPECT_EQ (world.eventLine, "CINDER SENDS ANOTHER MINER");

    // Steering never exceeds 24 pixels per second.
    for (int i = 0; i < 300; ++i)
    {
        world.step (0);
        for (const auto& m : world.miners)
        {
            if (m.active)
            {
                EXPECT_LE (std::hypot (m.vx, m.vy), 24.001f);
            }
        }
    }
}

TEST (WorldStep, DebrisFallsToTheGroundAndRaisesDust)
{
    World world = worldFor ("Hull Breach");
    world.arrivalTimer = world.shotTimer = 100;
    auto& debris = world.particles[0];
    debris = { true, 40, 93.5f, 0, 30, 2, 2, 0, 2 };
    world.step (0);
    EXPECT_EQ (aliveParticles (world, 2), 0);
    EXPECT_EQ (aliveParticles (world, 4), 3);
    for (const auto& p : world.particles)
    {
        if (p.alive && p.kind == 4)
        {
            EXPECT_NEAR (p.y, 92.0f, 1.0f); // made at y 92, moved on in the same frame
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Drawing

TEST (WorldDraw, TheMinerSpriteIsDrawnClippedAndMirrored)
{
    World world;
    const uint32_t back = 0x123456, body = 0xa0a0a0, accent = 0xbff5d0, gun = 0x8c8c8c;
    const auto at = [&world] (int x, int y) { return world.pixels[(size_t) (y * 300 + x)]; };

    std::fill (world.pixels.begin(), world.pixels.end(), back);
    world.sprite (10, 20, false, body, accent);
    // "..###..", "m####dd", ".#...#."
    EXPECT_EQ (at (10, 20), back);
    EXPECT_EQ (at (12, 20), body);
    EXPECT_EQ (at (10, 21), accent);
    EXPECT_EQ (at (15, 21), gun);
    EXPECT_EQ (at (16, 21), gun);
    EXPECT_EQ (at (11, 22), body);
    EXPECT_EQ (at (12, 22), back);
    EXPECT_EQ (at (17, 21), back);

    std::fill (world.pixels.begin(), world.pixels.end(), back);
    world.sprite (10, 20, true, body, accent);
    EXPECT_EQ (at (16, 21), accent);
    EXPECT_EQ (at (10, 21), gun);
    EXPECT_EQ (at (15, 22), body);

    // Half outside on every side: what lies inside is drawn, nothing wraps to another row.
    std::fill (world.pixels.begin(), world.pixels.end(), back);
    world.sprite (-4, -1, false, body, accent);
    world.sprite (296, 94, false, body, accent);
    EXPECT_EQ (at (0, 0), body);    // row 1 column 4
    EXPECT_EQ (at (2, 0), gun);     // row 1 column 6
    EXPECT_EQ (at (299, 95), body); // row 1 column 3
    EXPECT_EQ (at (298, 95), body);
    EXPECT_EQ (at (297, 95), body);
    EXPECT_EQ (at (296, 95), accent);
    int changed = 0;
    for (uint32_t p : world.pixels)
        changed += p != back ? 1 : 0;
    EXPECT_EQ (at (298, 94), body);
    EXPECT_EQ (at (1, 1), body);
    EXPECT_EQ (changed, 4 + 6); // (0..2, 0) and (1, 1); (298..299, 94) and (296..299, 95)
}

TEST (WorldDraw, KnownPixelsOfAFreshWorld)
{
    World world = worldFor ("Hull Breach");
    // Both beacons at the right edge so their beams leave the rest of the sky alone.
    world.beaconX[0] = world.beaconX[1] = 299;
    std::fill (world.pixels.begin(), world.pixels.end(), 0xdeadbeu);
    world.draw();
    const auto at = [&world] (int x, int y) { return world.pixels[(size_t) (y * 300 + x)]; };
    const auto grey = [] (int g) { return (uint32_t) g * 0x010101u; };

    // Sky rows above everything else.
    EXPECT_EQ (at (10, 0), grey (204));
    EXPECT_EQ (at (10, 2), grey (203));
    EXPECT_EQ (at (10, 40), grey (176));

    // The moon of this seed: centre x 200 + h x 80.
    const float h = (float) (World::mix ((world.seed * 0x9e3779b9u) ^ 0x53f1e9ddu) >> 8) / 16777216.0f;
    const int moon = 200 + (int) (h * 80);
    EXPECT_EQ (at (moon, 17), grey (0xd9));
    EXPECT_EQ (at (moon - 4, 13), grey (0xe6));
    EXPECT_EQ (at (moon, 6), grey (0xe6));
    EXPECT_NE (at (moon, 5), grey (0xe6));

    // The refinery hull at x = 76.
    EXPECT_EQ (at (76, 30), grey (0x80));
    EXPECT_EQ (at (75, 30), grey (183)); // sky
    EXPECT_EQ (at (171, 27), grey (0x80));
    EXPECT_EQ (at (79, 33), grey (181)); // the lower rows are narrower
    EXPECT_EQ (at (80, 33), grey (0x80));
    EXPECT_NE (at (172, 27), grey (0x80));

    // The hauler on spot 1 (57, 92): "#####w#w#####" is its fourth row, its left edge at x 51.
    EXPECT_EQ (at (51, 90), grey (0x9c));
    EXPECT_EQ (at (56, 90), 0xccccccu);
    EXPECT_EQ (at (58, 90), 0xccccccu);
    EXPECT_EQ (at (62, 88), 0xff5b3au); // its heat light
    // The deck of a held spot, and its lamps lit in heat colour; a free spot's lamps are dark at time 0.
    EXPECT_EQ (at (241, 92), grey (0xa4));
    EXPECT_EQ (at (236, 91), 0xff5b3au);
    EXPECT_EQ (at (176, 92), grey (0xa4));
    EXPECT_EQ (at (171, 91), grey (0x70));

    // Nothing of what was there before survives.
    for (uint32_t p : world.pixels)
        ASSERT_NE (p, 0xdeadbeu);
}

TEST (WorldDraw, ABusyWorldDrawsTheSameFromTheSameState)
{
    World world = worldFor ("Night Shift");
    for (int frame = 0; frame < 200; ++frame)
    {
        if (frame % 3 == 0)
            world.padHit (frame / 3 % 8, 1.0f);
        world.step (frame / 15.0);
    }
    World copy = world;
    std::fill (copy.pixels.begin(), copy.pixels.end(), 0xffffffu);
    world.draw();
    copy.draw();
    EXPECT_EQ (world.pixels, copy.pixels);

    // The beam is drawn in the heat colours from under the refinery.
    world.padHit (6, 1.0f);
    world.draw();
    const int x = (int) (world.refineryX + 23);
    ASSERT_GE (x, 0);
    ASSERT_LT (x, 300);
    EXPECT_NE (world.pixels[(size_t) (38 * 300 + x)] & 0xff0000u, 0u);
}
