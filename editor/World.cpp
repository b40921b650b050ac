/*
 * Builds a landscape from a seed and then animates it. reset() takes its choices from one random
 * stream, so adding, removing or reordering a draw changes what a seed yields. Afterwards step()
 * moves things on frame by frame and padHit() sets off events, both drawing from that same stream.
 * Ships and spots refer to each other by index, and arrive(), lift() and step() have to keep the
 * two sides in agreement. Ships and particles live in fixed pools, and a new one is dropped when
 * its pool is full.
 */
#include "World.h"

#include <algorithm>
#include <cmath>

World::World()
    : pixels ((size_t) (kWidth * kHeight), 0u)
    , front ((size_t) (kWidth * kHeight), 0u)
{
}

// The multiplication wraps in 32 bits. As the factor is odd, names with different hashes keep
// different seeds.
uint32_t World::seedFor (const juce::String& kitName) { return (uint32_t) kitName.hashCode() * 0x9e3779b1u + 1u; }

uint32_t World::mix (uint32_t v)
{
    v ^= v >> 16;
    v *= 0x7feb352du;
    v ^= v >> 15;
    v *= 0x846ca68bu;
    v ^= v >> 16;
    return v;
}

// The linear step advances the state, and mix() scrambles what is handed out, because the low bits
// of such a generator repeat in short cycles.
uint32_t World::next()
{
    rng = rng * 1664525u + 1013904223u;
    return mix (rng);
}

// Keeps the top 24 bits, which a float holds exactly. The largest result is 16777215 / 16777216,
// so 1 is never reached and (int) (uniform() * 12) stays within 0 to 11.
float World::uniform() { return (float) (next() >> 8) * (1.0f / 16777216.0f); }

// Needs n of at least 1, since 0 would give -1; callers check their counts first. One draw is
// spent even when n is 1.
int World::pick (int n) { return std::min (n - 1, (int) (uniform() * (float) n)); }

void World::post (const juce::String& line, bool forced)
{
    // A line that comes too soon is dropped, not held for later. A forced line restarts the wait
    // as well.
    if (forced || sinceEvent >= 2.5f)
    {
        eventLine = line;
        sinceEvent = 0;
    }
}

void World::reset (uint32_t newSeed)
{
    seed = newSeed;
    rng = newSeed ^ 0x5eedu;
    time = 0;
    hatLevel = beamLevel = kickLevel = 0;
    eventLine = {};
    // Counts as long past, so the unforced line at the end of reset() gets through.
    sinceEvent = 99;

    // Each index below comes from one draw; the draws happen in the order written, which is what makes a
    // kit name give the same world everywhere.
    const int first = (int) (uniform() * 12);
    const int second = (int) (uniform() * 12);
    name = juce::String (kSyllables[first]) + kSyllables[second];

    const int a = (int) (uniform() * 12);
    // The offset is 1 to 11, so the second crew can't equal the first: a = 10 with a draw of 4
    // gives 15 % 12 = 3.
    const int b = (a + 1 + (int) (uniform() * 11)) % 12;
    crews[0] = kCrews[a];
    crews[1] = kCrews[b];

    const float p1 = uniform() * 6.28f;
    const float p2 = uniform() * 6.28f;
    const float p3 = uniform() * 6.28f;
    ground.resize ((size_t) kWidth);
    for (int x = 0; x < kWidth; ++x)
    {
        const float fx = (float) x;
        // The sines add up to at most 9.5 either way, so h lies between -5.5 and 13.5 and the
        // ground rows between 61 and 79.
        const float h = 5.0f * std::sin (0.021f * fx + p1) + 3.0f * std::sin (0.057f * fx + p2)
                        + 1.5f * std::sin (0.13f * fx + p3) + 4.0f;
        ground[(size_t) x] = 74 - (int) h;
    }

    farTowers.clear();
    for (int x = -3; x < kWidth;)
    {
        Tower tower;
        tower.x = x;
        tower.width = (int) (uniform() * 7) + 4;
        tower.height = (int) (uniform() * 22) + 8;
        // Reads the state without advancing it, so the seed costs no draw.
        tower.seed = mix (rng);
        farTowers.push_back (tower);
        x += tower.width + (int) (uniform() * 3);
    }

    nearTowers.clear();
    spots.clear();
    for (int x = (int) (uniform() * 6); x < 296;)
    {
        Tower tower;
        tower.x = x;
        tower.width = (int) (uniform() * 9) + 7;
        const int r = (int) (uniform() * 42);
        tower.height = r + 14;
        // The added 7 keeps the seed apart from the value that has just set the height.
        tower.seed = mix (rng + 7u);
        if (uniform() < 0.4f)
            tower.mast = (int) (uniform() * 9) + 4;
        if (uniform() < 0.3f)
            tower.sign = (int) (uniform() * 2) + 1;
        // Landing spots go on taller roofs without a mast. With r = 20 the tower is 34 high and
        // its spot lies at y = 60.
        if (r >= 9 && tower.mast == 0)
        {
            tower.pad = uniform() < 0.45f;
            if (tower.pad)
                spots.push_back ({ x + tower.width / 2, 80 - r, -1, 0 });
        }
        nearTowers.push_back (tower);
        x += tower.width + (int) (uniform() * 8) + 3;
    }

    // At most 4 roof spots survive, and up to 3 ground spots join them while there are fewer than
    // 6. Four roofs thus get two ground spots and no roofs get three, so there are always 3 to 6
    // spots.
    while (spots.size() >= 5)
        spots.erase (spots.begin() + pick ((int) spots.size()));
    for (int k = 0; k < 3 && spots.size() < 6; ++k)
        spots.push_back ({ 30 + 100 * k + (int) (uniform() * 50), 92, -1, 0 });
    // Stable, so that spots with the same x keep one order with every standard library. Ships
    // store indices into this vector, so the sort has to come before the first landing.
    std::stable_sort (spots.begin(), spots.end(), [] (const Spot& l, const Spot& r) { return l.x < r.x; });
    for (size_t i = 0; i < spots.size(); ++i)
        spots[i].number = (int) i + 1;

    for (auto& claim : claims)
    {
        claim.x = uniform() * 300;
        claim.y = uniform() * 30 + 16;
        claim.radius = uniform() * 2.5f + 2;
        claim.speed = uniform() * 1.2f + 0.6f;
    }

    for (auto& drifter : drifters)
    {
        drifter.kind = (int) (uniform() * 3);
        drifter.x = uniform() * 300;
        drifter.speed = uniform() * 22 + 14;
        if (drifter.kind == 1)
            drifter.speed = -drifter.speed;
    }

    beaconX[0] = (int) (uniform() * 70) + 20;
    beaconX[1] = (int) (uniform() * 90) + 170;
    refineryX = uniform() * 300 - 60;

    ships.fill (Ship{});
    miners.fill (Miner{});
    shots.fill (Shot{});
    particles.fill (Particle{});

    // Slots alternate between the crews: slot 5 is side 1, number 3. retarget is still 0, so the
    // first step() picks a real target in place of this home.
    for (int i = 0; i < (int) miners.size(); ++i)
    {
        auto& miner = miners[(size_t) i];
        miner.active = true;
        miner.side = i % 2;
        miner.number = i / 2 + 1;
        miner.x = uniform() * 100 + (miner.side == 0 ? 20.0f : 180.0f);
        miner.y = uniform() * 40 + 14;
        miner.homeX = miner.x;
        miner.homeY = miner.y;
    }

    const auto land = [this] (int slot, int spot)
    {
        auto& ship = ships[(size_t) slot];
        ship.active = true;
        ship.spot = spot;
        ship.kind = (int) (uniform() * 3);
        ship.number = (int) (uniform() * 40) + 2;
        ship.phase = 1;
        ship.x = (float) spots[(size_t) spot].x;
        ship.y = (float) spots[(size_t) spot].y;
        ship.stay = uniform() * 10 + 6;
        ship.flame = 0;
        // Above the 1.2 seconds a kick asks for, so the very first kick can already send this ship
        // up.
        ship.dwell = 5;
        spots[(size_t) spot].ship = slot;
    };
    if (!spots.empty() && spots[0].ship == -1)
        land (0, 0);
    if (spots.size() >= 2)
    {
        const int j = spots.size() == 2 ? 0 : 2;
        if (spots[(size_t) j].ship == -1)
            land (1, j);
    }

    arrivalTimer = uniform() * 3 + 2;
    shotTimer = uniform() * 2 + 1.5f;
    buildFront();

    // The port and its crews are parted by a middle dot.
    post ("PORT " + name + juce::String::fromUTF8 (" \xc2\xb7 ") + crews[0] + " AND " + crews[1] + " ON THE CLAIMS",
          false);
}

juce::String World::shipName (const Ship& ship) const
{
    return juce::String (kClass[ship.kind]) + " " + name + "-" + juce::String (ship.number);
}

void World::arrive()
{
    int slot = 0;
    while (slot < (int) ships.size() && ships[(size_t) slot].active)
        ++slot;
    // Slots can run out while a spot is free: a ship lifting off gives up its spot early but stays
    // active until it has left the picture.
    if (slot == (int) ships.size())
        return;

    int free[8];
    int count = 0;
    for (int i = 0; i < (int) spots.size() && count < 8; ++i)
        if (spots[(size_t) i].ship == -1)
            free[count++] = i;
    if (count == 0)
        return;

    const int spot = free[pick (count)];
    auto& ship = ships[(size_t) slot];
    ship.kind = (int) (uniform() * 3);
    ship.number = (int) (uniform() * 40) + 2;
    ship.x = (uniform() - 0.5f) * 50 + (float) spots[(size_t) spot].x;
    ship.active = true;
    ship.spot = spot;
    ship.phase = 0;
    ship.y = -8;
    ship.vy = 30;
    ship.stay = 0;
    ship.flame = 0;
    ship.dwell = 0;
    // The spot is taken from the start of the approach, so no second ship can choose it meanwhile.
    spots[(size_t) spot].ship = slot;
    post (shipName (ship) + " ON FINAL, PAD " + juce::String (spots[(size_t) spot].number), false);
}

void World::lift (int slot)
{
    if (slot < 0 || slot >= (int) ships.size())
        return;
    auto& ship = ships[(size_t) slot];
    // A ship still descending or already rising is left alone, so a kick and the end of its stay
    // can't launch it twice.
    if (!ship.active || ship.phase != 1)
        return;
    ship.phase = 2;
    ship.vy = -6;
    ship.flame = 1;
    burst (ship.x - 4, ship.y - 1, 6, 16, 4, 0.9f, 0);
    burst (ship.x + 4, ship.y - 1, 6, 16, 4, 0.9f, 0);
    post (shipName (ship) + " LIFTS OFF, PAD " + juce::String (spots[(size_t) ship.spot].number), true);
}

void World::shoot (int side)
{
    int own[6];
    int other[6];
    int owns = 0;
    int others = 0;
    for (int i = 0; i < (int) miners.size(); ++i)
        if (miners[(size_t) i].active)
        {
            if (miners[(size_t) i].side == side)
                own[owns++] = i;
            else
                other[others++] = i;
        }
    // With one crew wiped out there is nobody to fire or to be hit, and the log stays as it is.
    if (owns == 0 || others == 0)
        return;

    const auto& source = miners[(size_t) own[pick (owns)]];
    int target = other[0];
    float best = 0;
    for (int k = 0; k < others; ++k)
    {
        const auto& m = miners[(size_t) other[k]];
        const float d = std::hypot (m.x - source.x, m.y - source.y);
        if (k == 0 || d < best)
        {
            best = d;
            target = other[k];
        }
    }

    for (auto& shot : shots)
        if (!shot.active)
        {
            const auto& aim = miners[(size_t) target];
            // Scales the offset to a speed of 170 pixels per second: an offset of (51, 68) is 85
            // long, the scale is 2 and the velocity (102, 136). The max guards against dividing by
            // zero. The course is fixed here; the shot doesn't follow its target.
            const float scale = 170.0f / std::max (best, 1.0f);
            shot.active = true;
            shot.side = side;
            shot.target = target;
            shot.x = source.x;
            shot.y = source.y - 1;
            shot.vx = (aim.x - source.x) * scale;
            shot.vy = (aim.y - source.y) * scale;
            shot.life = 1.4f;
            break;
        }
    post (crews[side] + " FIRES ON " + crews[1 - side], false);
}

void World::blowUp (int slot)
{
    if (slot < 0 || slot >= (int) miners.size())
        return;
    auto& miner = miners[(size_t) slot];
    if (!miner.active)
        return;
    // The slot stays reserved for this miner. step() counts respawn down, 4 to 8 seconds, and
    // brings back the same side and number.
    miner.active = false;
    miner.respawn = uniform() * 4 + 4;
    burst (miner.x, miner.y, 18, 34, 0, 0.7f, 0);
    burst (miner.x, miner.y, 7, 22, 2, 2.6f, 42);
    burst (miner.x, miner.y, 6, 5, 3, 2.2f, -4);

    int nearest = 0;
    // Claims are compared by horizontal distance alone, as the line names the one the miner was
    // over.
    for (int k = 1; k < (int) claims.size(); ++k)
        if (std::abs (claims[(size_t) k].x - miner.x) < std::abs (claims[(size_t) nearest].x - miner.x))
            nearest = k;
    post (crews[miner.side] + " MINER " + juce::String (miner.number) + " DOWN OVER CLAIM "
              + juce::String (nearest + 1),
          true);
}

void World::burst (float x, float y, int count, float speed, int kind, float life, float gravity)
{
    for (auto& p : particles)
    {
        // Fills dead slots from the front. When the pool runs out, the rest of the burst is left
        // out and no live particle is replaced.
        if (count <= 0)
            break;
        if (p.alive)
            continue;
        // Separate statements fix the order of the draws, which C++ leaves open within one
        // expression's arguments.
        const float u1 = uniform();
        const float u2 = uniform();
        const float u3 = uniform();
        const float angle = u1 * 6.2832f;
        const float s = (u2 * 0.7f + 0.3f) * speed;
        p.alive = true;
        p.x = x;
        p.y = y;
        p.vx = std::cos (angle) * s;
        p.vy = std::sin (angle) * s;
        // Exhaust and dust spread out flat: vertical speed is cut to a quarter here and turned
        // upwards below.
        if (kind == 4)
            p.vy *= 0.25f;
        p.life = life * (0.6f + 0.4f * u3);
        p.maxLife = p.life;
        p.gravity = gravity;
        p.kind = kind;
        if (kind == 4)
            p.vy = -std::abs (p.vy);
        --count;
    }
}

void World::refineryCut()
{
    const float bx = refineryX + 23;
    const float by = 36;
    int found = -1;
    float best = 0;
    for (int k = 0; k < (int) claims.size(); ++k)
    {
        const auto& claim = claims[(size_t) k];
        // The beam points down, so claims level with its origin or above it are passed over.
        if (claim.y <= by)
            continue;
        const float d = std::hypot (claim.x - bx, claim.y - by);
        if (d < 90 && (found < 0 || d < best))
        {
            found = k;
            best = d;
        }
    }
    if (found >= 0)
    {
        beamX = claims[(size_t) found].x;
        beamY = claims[(size_t) found].y;
        post ("REFINERY CUTS CLAIM " + juce::String (found + 1), false);
        return;
    }
    // Falls within 20 pixels of the beam's origin, then is clamped to the picture because it also
    // serves as an index into ground.
    const float tx = std::max (4.0f, std::min (296.0f, (uniform() - 0.5f) * 40 + refineryX + 23));
    beamX = tx;
    beamY = ground.empty() ? 80.0f : (float) ground[(size_t) (int) tx];
    post ("REFINERY CUTS THE RIDGE", false);
}

void World::padHit (int pad, float level)
{
    if (pad < 0 || pad >= vk::kMaxPads)
        return;
    switch (kPadEffect[pad])
    {
        case PadEffect::kick:
        {
            // The max keeps a soft hit from dimming the light of a louder one that is still
            // fading.
            kickLevel = std::max (kickLevel, level);
            int oldest = -1;
            for (int i = 0; i < (int) ships.size(); ++i)
            {
                const auto& ship = ships[(size_t) i];
                // Picks the ship longest on its pad, leaving out those just landed. With dwells of
                // 0.5, 3 and 7 seconds the last one lifts; with 0.5 alone, a new ship arrives
                // instead.
                if (ship.active && ship.phase == 1 && ship.dwell > 1.2f
                    && (oldest < 0 || ship.dwell > ships[(size_t) oldest].dwell))
                    oldest = i;
            }
            if (oldest >= 0)
                lift (oldest);
            else
                arrive();
            break;
        }
        case PadEffect::snare:
            shoot (turn);
            // step() flips the same turn for its timed shots, so the crews alternate across both
            // sources.
            turn = 1 - turn;
            break;
        case PadEffect::hat:
            hatLevel = std::max (hatLevel, level);
            break;
        case PadEffect::arrival:
            arrive();
            break;
        case PadEffect::beam:
            beamLevel = std::max (beamLevel, level);
            refineryCut();
            break;
        case PadEffect::blast:
        {
            int active[6];
            int count = 0;
            for (int i = 0; i < (int) miners.size(); ++i)
                if (miners[(size_t) i].active)
                    active[count++] = i;
            if (count > 0)
            {
                blowUp (active[pick (count)]);
            }
            else
            {
                const auto& claim = claims[(size_t) std::min (3, (int) (uniform() * 4))];
                burst (claim.x, claim.y, 14, 28, 0, 0.6f, 0);
            }
            break;
        }
    }
}

void World::step (double beatPosition, float dt)
{
    time += dt;
    sinceEvent += dt;
    beat = beatPosition;

    // These factors stand for one frame of kStep and don't depend on dt.
    hatLevel *= kDecay120ms;
    beamLevel *= kDecay350ms;
    kickLevel *= kDecay200ms;

    refineryX += 2 * dt;
    if (refineryX > 310)
        refineryX = -110;

    for (auto& claim : claims)
    {
        claim.x -= claim.speed * dt;
        if (claim.x < -6)
        {
            // A claim comes back on the right at a new height but keeps its radius and speed, so
            // the claims keep their numbers in the log.
            claim.x = 306;
            claim.y = uniform() * 30 + 16;
        }
    }

    for (auto& drifter : drifters)
    {
        drifter.x += drifter.speed * dt;
        if (drifter.x > 304)
            drifter.x = -4;
        else if (drifter.x < -4)
            drifter.x = 304;
    }

    arrivalTimer -= dt;
    if (arrivalTimer <= 0)
    {
        arrive();
        arrivalTimer = uniform() * 9 + 6;
    }

    for (int slot = 0; slot < (int) ships.size(); ++slot)
    {
        auto& ship = ships[(size_t) slot];
        if (!ship.active)
            continue;
        auto& spot = spots[(size_t) ship.spot];
        if (ship.phase == 1)
        {
            ship.dwell += dt;
            ship.stay -= dt;
            // lift() changes the phase, but this chain has already chosen its branch, so the climb
            // begins with the next frame.
            if (ship.stay <= 0)
                lift (slot);
        }
        else if (ship.phase == 0)
        {
            const float sx = (float) spot.x;
            const float sy = (float) spot.y;
            const float dy = sy - ship.y;
            // The descent slows as the gap closes: 50 pixels up it is 45 pixels per second. The
            // floor of 4 makes sure the ship touches down instead of creeping ever closer.
            ship.vy = std::max (0.9f * dy, 4.0f);
            ship.y = std::min (ship.y + ship.vy * dt, sy);
            ship.x += (sx - ship.x) * 0.0533333f;
            // The engine brightens towards the pad: 0.35 from 50 pixels up, 0.87 at 10.
            ship.flame = 0.35f + 0.65f * std::clamp (1 - dy / 50, 0.0f, 1.0f);
            if (dy < 0.6f)
            {
                ship.phase = 1;
                ship.x = sx;
                ship.y = sy;
                ship.stay = uniform() * 12 + 7;
                ship.flame = 0;
                ship.dwell = 0;
                burst (sx - 4, sy - 1, 4, 12, 4, 0.8f, 0);
                burst (sx + 4, sy - 1, 4, 12, 4, 0.8f, 0);
            }
        }
        else
        {
            ship.vy -= 34 * dt;
            ship.y += ship.vy * dt;
            // Once the spot is free another ship may take it while this one is still climbing. The
            // slot check keeps later frames from clearing the newcomer's hold.
            if (ship.y < (float) spot.y - 2 && spot.ship == slot)
                spot.ship = -1;
            if (uniform() < 0.5f)
                burst (ship.x, ship.y + 3, 1, 3, 3, 1.4f, -2);
            if (ship.y < -12)
                ship.active = false;
        }
    }

    shotTimer -= dt;
    if (shotTimer <= 0)
    {
        shoot (turn);
        turn = 1 - turn;
        shotTimer = uniform() * 3 + 1.5f;
    }

    for (auto& miner : miners)
    {
        if (!miner.active)
        {
            miner.respawn -= dt;
            if (miner.respawn <= 0)
            {
                miner.active = true;
                miner.hp = 3;
                miner.x = miner.side == 0 ? -6.0f : 306.0f;
                miner.y = uniform() * 40 + 14;
                miner.vx = miner.side == 0 ? 15.0f : -15.0f;
                miner.vy = 0;
                // Makes the miner choose a target on its next frame; until then homeX and homeY
                // are those of its former life.
                miner.retarget = 0;
                post (crews[miner.side] + " SENDS ANOTHER MINER", false);
            }
            continue;
        }
        miner.retarget -= dt;
        if (miner.retarget <= 0)
        {
            const auto& claim = claims[(size_t) std::min (3, (int) (uniform() * 4))];
            const float tx = claim.x + (uniform() - 0.5f) * 60;
            const float ty = claim.y + (uniform() - 0.5f) * 26;
            miner.homeX = std::clamp (tx, 8.0f, 292.0f);
            miner.homeY = std::clamp (ty, 12.0f, 62.0f);
            miner.retarget = uniform() * 3 + 1.5f;
        }
        // A spring towards the target with damping too weak to stop it dead, so miners swing a
        // little past it and back.
        miner.vx += ((miner.homeX - miner.x) * 1.1f - miner.vx * 1.3f) * dt;
        miner.vy += ((miner.homeY - miner.y) * 1.1f - miner.vy * 1.3f) * dt;
        const float speed = std::hypot (miner.vx, miner.vy);
        if (speed > 24)
        {
            // Both parts shrink alike, so the direction holds: (18, 24) has speed 30 and becomes
            // (14.4, 19.2).
            miner.vx *= 24 / speed;
            miner.vy *= 24 / speed;
        }
        miner.x += miner.vx * dt;
        miner.y += miner.vy * dt;
        miner.flash = std::max (0.0f, miner.flash - dt);
    }

    for (auto& shot : shots)
    {
        if (!shot.active)
            continue;
        shot.x += shot.vx * dt;
        shot.y += shot.vy * dt;
        shot.life -= dt;
        if (shot.life <= 0 || shot.x < -10 || shot.x > 310 || shot.y < -10 || shot.y > 96)
        {
            shot.active = false;
            continue;
        }
        if (shot.target < 0)
            continue;
        auto& target = miners[(size_t) shot.target];
        // A shot hits its own target alone and passes through others. At kStep it moves about 5.7
        // pixels a frame, less than the 8-pixel width of the hit circle. If the target is gone it
        // flies on, and its 1.4 seconds end before a respawn could refill the slot.
        if (target.active && std::hypot (target.x - shot.x, target.y - shot.y) < 4)
        {
            shot.active = false;
            burst (shot.x, shot.y, 5, 26, 1, 0.3f, 0);
            target.flash = 0.15f;
            if (--target.hp <= 0)
                blowUp (shot.target);
        }
    }

    // The chance of sparks equals the level, so 0.6 gives them on about 60 % of frames. The first
    // test saves the draw once the beam is nearly out.
    if (beamLevel > 0.1f && beamLevel > uniform())
        burst (beamX, beamY, 2, 22, 1, 0.35f, 30);

    for (auto& p : particles)
    {
        if (!p.alive)
            continue;
        p.life -= dt;
        if (p.life <= 0)
        {
            p.alive = false;
            continue;
        }
        p.vy += p.gravity * dt;
        // Debris keeps its falling speed and loses little sideways, so it drops in an arc. The
        // other kinds lose 7 % a frame in both directions and soon hang still.
        if (p.kind == 2)
            p.vx *= 0.995f;
        else
        {
            p.vx *= 0.93f;
            p.vy *= 0.93f;
        }
        p.x += p.vx * dt;
        p.y += p.vy * dt;
        if (p.kind == 2)
        {
            // burst() fills slots of the array being walked. It never resizes it, so p stays
            // valid, but smoke put in a later slot already moves in this frame.
            if (uniform() < 0.35f)
                burst (p.x, p.y, 1, 1, 3, 1.2f, -3);
            if (p.y > 93)
            {
                // Dead before the burst, so its own slot can take some of the dust; x is passed by
                // value and survives that.
                p.alive = false;
                burst (p.x, 92, 3, 10, 4, 0.6f, 0);
            }
        }
    }
}
