// The small landscape at the top of the screen: towers, landing spots, ships, two rival mining crews,
// drifting ore claims, a refinery barge, shots and particles, with a one-line event log.
// It holds no audio state; the screen owns one, rebuilds it when the kit's name changes, steps it every
// frame, turns pad hits into its events and draws it into `pixels`. Message thread only.
#pragma once

#include "Layout.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <vector>

class World
{
public:
    static constexpr int kWidth = vk::layout::kCanvasWidth;
    static constexpr int kHeight = vk::layout::kWorldHeight;
    static constexpr float kStep = 1.0f / 30.0f; // one frame of the screen's timer

    // What a hit on each pad stands for, in the world's events and in the screen's pulses: the kick, the two
    // snares, the two hats, then an arrival, the refinery's beam and a blast of their own.
    enum class PadEffect : int
    {
        kick,
        snare,
        hat,
        arrival,
        beam,
        blast,
    };
    static constexpr int kNumPadEffects = 6;
    static constexpr PadEffect kPadEffect[vk::kMaxPads] = { PadEffect::kick, PadEffect::snare, PadEffect::snare,
                                                            PadEffect::hat,  PadEffect::hat,   PadEffect::arrival,
                                                            PadEffect::beam, PadEffect::blast };

    // The frame's decays of the lights and pulses, exp (-kStep / tau), named by tau.
    static constexpr float kDecay70ms = 0.6211451f;
    static constexpr float kDecay120ms = 0.7574651f;
    static constexpr float kDecay160ms = 0.8119363f;
    static constexpr float kDecay200ms = 0.8464817f;
    static constexpr float kDecay220ms = 0.8594049f;
    static constexpr float kDecay250ms = 0.8751733f;
    static constexpr float kDecay350ms = 0.9091564f;
    static constexpr float kDecay450ms = 0.9286029f;

    struct Tower
    {
        int x = 0; // left column
        int width = 0;
        int height = 0;
        int mast = 0;      // height of a one-pixel mast on the roof centre, 0 for none
        int sign = 0;      // 0 none, 1 a mint sign, 2 a heat-coloured sign
        bool pad = false;  // a landing spot sits on the roof
        uint32_t seed = 0; // fixes the window pattern
    };

    struct Spot
    {
        int x = 0;
        int y = 0;      // the surface a ship rests on
        int ship = -1;  // slot of the ship holding the spot, -1 when free
        int number = 0; // 1-based, left to right
    };

    struct Ship
    {
        bool active = false;
        int kind = 0;   // 0 shuttle, 1 hauler, 2 lander
        int spot = -1;  // index into spots
        int number = 0; // 2 to 41, part of the ship's name
        int phase = 0;  // 0 descending, 1 landed, 2 lifting off
        float x = 0, y = 0;
        float vy = 0;    // positive downwards
        float stay = 0;  // seconds left before a landed ship lifts off by itself
        float flame = 0; // 0 to 1, engine brightness
        float dwell = 0; // seconds spent on the pad
    };

    struct Miner
    {
        bool active = false;
        int side = 0;   // crew 0 or 1
        int number = 0; // 1 to 3 within the crew
        int hp = 3;     // hits left
        float x = 0, y = 0;
        float vx = 0, vy = 0;
        float homeX = 0, homeY = 0; // the start position, later the current steering target
        float retarget = 0;         // seconds until a new target is chosen
        float respawn = 0;          // seconds until a destroyed miner is replaced
        float flash = 0;            // hit flash, seconds
    };

    struct Shot
    {
        bool active = false;
        int side = 0;
        int target = -1; // miner slot aimed at, -1 none
        float x = 0, y = 0, vx = 0, vy = 0;
        float life = 0; // seconds left
    };

    struct Particle
    {
        bool alive = false;
        float x = 0, y = 0, vx = 0, vy = 0;
        float life = 0; // seconds left
        float maxLife = 1;
        float gravity = 0; // added to vy per second
        int kind = 0;      // 0 fire spark, 1 bright spark, 2 falling debris, 3 smoke, 4 exhaust or dust
    };

    struct Drifter
    {
        float x = 0;
        float speed = 0; // signed, pixels per second
        int kind = 0;    // 0 to 2
    };

    struct Claim
    {
        float x = 0, y = 0; // centre
        float radius = 0;   // 2 to 4.5
        float speed = 0;    // 0.6 to 1.8, leftward drift
    };

    struct Palette
    {
        const char* name;
        uint32_t colours[6]; // darkest to lightest, 0xRRGGBB
    };

    // A sprite drawn from text rows: '#' body, '.' transparent, 'm' accent, 'w' window, 'h' heat light;
    // any other character is a mid grey.
    struct Sprite
    {
        const char* rows[5];
        int height;
        int width;
    };

    static constexpr const char* kSyllables[12] = { "KAR", "VEL", "OSS", "TIR", "MAU", "DRE",
                                                    "SEL", "ORN", "PYX", "HAL", "UME", "ZAR" };
    static constexpr const char* kCrews[12] = { "KESTREL", "VANTA",     "OKRA", "MERIDIAN", "CINDER", "TARN",
                                                "BASALT",  "GLASSWING", "PELL", "IBIS",     "CORVID", "SALT" };
    static constexpr const char* kClass[3] = { "SHUTTLE", "HAULER", "LANDER" };
    static constexpr Palette kPalettes[4] = {
        { "RUST FLATS", { 0x1d1410, 0x33231b, 0x573b2d, 0x80583f, 0xa87a5a, 0xcfa585 } },
        { "ASH PLAIN", { 0x17161a, 0x28262c, 0x47444d, 0x6e6b75, 0x949099, 0xbdb9c2 } },
        { "TIDE MARSH", { 0x0f1a1a, 0x1c2f2f, 0x2f4b4a, 0x466b69, 0x628f8c, 0x8fb6b1 } },
        { "BRUISE HOLLOW", { 0x150d12, 0x25161e, 0x3d2632, 0x5b3a4b, 0x7c5468, 0xa47a8e } },
    };
    static constexpr Sprite kShips[3] = {
        { { "...##m...", ".#######.", "####w####", ".#.....#.", nullptr }, 4, 9 },
        { { "..####.......", "..#########h.", "#############", "#####w#w#####", ".#.........#." }, 5, 13 },
        { { "..#m#..", ".#####.", "##w#w##", ".#####.", "#.....#" }, 5, 7 },
    };
    static constexpr Sprite kMinerSprite = { { "..###..", "m####dd", ".#...#.", nullptr, nullptr }, 3, 7 };
    static constexpr int kLanes[3] = { 50, 58, 66 }; // rows the drifters fly along

    World();

    // The seed the screen gives reset() for a kit name: its hash times 0x9e3779b1 plus 1.
    static uint32_t seedFor (const juce::String& kitName);
    // The world's integer hash, also used by the screen to stir its jitter.
    static uint32_t mix (uint32_t v);

    // Rebuilds the whole world from a seed; the same seed always yields the same world. The ground and the
    // near towers are drawn from what it leaves: changing them afterwards does not change the picture.
    void reset (uint32_t newSeed);
    // kClass[kind] + " " + name + "-" + number, e.g. "SHUTTLE KARVEL-17".
    juce::String shipName (const Ship& ship) const;
    // Draws the miner sprite with its top-left corner at (x, y); flip mirrors it. Clipped to the world.
    void sprite (int x, int y, bool flip, uint32_t body, uint32_t accent);

    // Events: each may write a line to the event log.
    void arrive();          // a new ship comes in to a free spot
    void lift (int slot);   // a landed ship takes off
    void shoot (int side);  // a miner of crew `side` fires at the nearest miner of the other crew
    void blowUp (int slot); // a miner is destroyed
    void burst (float x, float y, int count, float speed, int kind, float life, float gravity);
    void refineryCut(); // the refinery's beam cuts the nearest claim in reach, or the ridge
    // What a hit on pad 0-7 with hit level `level` does to the world.
    void padHit (int pad, float level);

    // One frame of the world: timers, ships, miners, shots, particles. `beatPosition` is the processor's.
    void step (double beatPosition, float dt = kStep);
    // Draws the world, back to front, into `pixels`. Allocates nothing.
    void draw();

    std::vector<uint32_t> pixels; // kWidth x kHeight, row-major, 0x00RRGGBB
    uint32_t rng = 1;
    uint32_t seed = 1;
    float time = 0;
    double beat = 0;
    float hatLevel = 0;
    float beamLevel = 0;
    float kickLevel = 0;
    float beamX = 150, beamY = 80;
    float arrivalTimer = 3;
    float shotTimer = 2;
    int turn = 0;
    juce::String name;
    juce::String crews[2];
    juce::String eventLine;
    float sinceEvent = 99;
    std::vector<Tower> farTowers;
    std::vector<Tower> nearTowers;
    std::vector<Spot> spots; // sorted by x, at most 6
    std::vector<int> ground; // y of the ground surface per column
    std::array<Ship, 6> ships;
    std::array<Miner, 6> miners; // even slots crew 0, odd slots crew 1
    std::array<Shot, 24> shots;
    std::array<Particle, 220> particles;
    std::array<Drifter, 16> drifters;
    std::array<Claim, 4> claims;
    int beaconX[2] = { 0, 0 };
    float refineryX = 0;

private:
    uint32_t next();
    float uniform();
    int pick (int n);
    // The event-log rule: a line shows when forced or when the last one has stood for 2.5 seconds.
    void post (const juce::String& line, bool forced);
    // Draws the ground and the near towers as generation leaves them into `front`, once per reset.
    void buildFront();
    // The parts of draw(), back to front.
    void drawSky();
    void drawRefinery();
    void drawDrifters();
    void drawSkyline();
    void drawBeacons();
    void drawFront();
    void drawSpots();
    void drawClaims();
    void drawMiners();
    void drawShips();
    void drawShots();
    void drawParticles();
    void drawBeam();

    // The ground and near towers, unlit: each frame copies them in and adds what changes (lit windows,
    // signs, masts' lights). They cover, in each row, the spans listed in frontRuns.
    struct Run
    {
        int y, x0, x1; // columns x0 to x1 - 1 of row y
    };
    std::vector<uint32_t> front;
    std::vector<Run> frontRuns;
};
