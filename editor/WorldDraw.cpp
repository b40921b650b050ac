// Drawing the world into its pixels, back to front. Greys carry the picture; the few saturated colours
// (mint, heat and their kin) survive the screen's palette step and glow. Nothing here allocates, and
// every hash is taken once per object or per frame, never per pixel.
#include "World.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace
{

constexpr int W = World::kWidth;
constexpr int H = World::kHeight;

constexpr uint32_t kMint = 0xbff5d0;
constexpr uint32_t kHeat = 0xff5b3a;
constexpr uint32_t kWindow = 0xcccccc;
constexpr uint32_t kEmber = 0xff9a40;
constexpr uint32_t kFlare = 0xffe6a0;

constexpr uint32_t grey (int g) { return (uint32_t) g * 0x010101u; }

// A hash read as a fraction in [0, 1).
float fraction (uint32_t h) { return (float) (h >> 8) * (1.0f / 16777216.0f); }

int floorInt (float v) { return (int) std::floor (v); }

struct Canvas
{
    uint32_t* p;

    void put (int x, int y, uint32_t c)
    {
        if ((unsigned) x < (unsigned) W && (unsigned) y < (unsigned) H)
            p[y * W + x] = c;
    }

    // Columns x0 to x1 inclusive of row y, clipped.
    void row (int x0, int x1, int y, uint32_t c)
    {
        if ((unsigned) y >= (unsigned) H)
            return;
        x0 = std::max (x0, 0);
        x1 = std::min (x1, W - 1);
        if (x0 <= x1)
            std::fill (p + y * W + x0, p + y * W + x1 + 1, c);
    }

    void rect (int x0, int y0, int x1, int y1, uint32_t c)
    {
        for (int y = std::max (y0, 0); y <= std::min (y1, H - 1); ++y)
            row (x0, x1, y, c);
    }

    // Lightens one pixel by `amount` in each channel, saturating.
    void lighten (int x, int y, int amount)
    {
        if ((unsigned) x >= (unsigned) W || (unsigned) y >= (unsigned) H)
            return;
        uint32_t& px = p[y * W + x];
        const int r = std::min (255, (int) ((px >> 16) & 255) + amount);
        const int g = std::min (255, (int) ((px >> 8) & 255) + amount);
        const int b = std::min (255, (int) (px & 255) + amount);
        px = (uint32_t) (r << 16 | g << 8 | b);
    }
};

// Rows of a sprite with its top-left corner at (x, y); `.` leaves the pixel as it was.
void drawRows (Canvas& c, const World::Sprite& s, int x, int y, bool flip, uint32_t body, uint32_t accent)
{
    for (int r = 0; r < s.height; ++r)
    {
        const int py = y + r;
        if ((unsigned) py >= (unsigned) H)
            continue;
        const char* text = s.rows[r];
        for (int i = 0; i < s.width; ++i)
        {
            const int px = x + i;
            if ((unsigned) px >= (unsigned) W)
                continue;
            const char ch = text[flip ? s.width - 1 - i : i];
            uint32_t colour;
            switch (ch)
            {
                case '.':
                    continue;
                case '#':
                    colour = body;
                    break;
                case 'm':
                    colour = accent;
                    break;
                case 'w':
                    colour = kWindow;
                    break;
                case 'h':
                    colour = kHeat;
                    break;
                default:
                    colour = 0x8c8c8c;
                    break;
            }
            c.p[py * W + px] = colour;
        }
    }
}

// Where a streak or a moon sits for this world: a fixed fraction from the seed and a salt.
float skyFeature (uint32_t seed, uint32_t salt) { return fraction (World::mix ((seed * 0x9e3779b9u) ^ salt)); }

} // namespace

void World::sprite (int x, int y, bool flip, uint32_t body, uint32_t accent)
{
    Canvas c{ pixels.data() };
    drawRows (c, kMinerSprite, x, y, flip, body, accent);
}

void World::draw()
{
    // Back to front.
    drawSky();
    drawRefinery();
    drawDrifters();
    drawSkyline();
    drawBeacons();
    drawFront();
    drawSpots();
    drawClaims();
    drawMiners();
    drawShips();
    drawShots();
    drawParticles();
    drawBeam();
}

// The sky: its gradient, the cloud streaks and the moon.
void World::drawSky()
{
    Canvas c{ pixels.data() };
    // Sky: a gradient darkening towards the ground.
    for (int y = 0; y < H; ++y)
    {
        const float level = std::min (1.0f, 0.8f - 0.26f * (float) y / 96.0f);
        c.row (0, W - 1, y, grey ((int) (level * 255 + 0.5f)));
    }

    // Three cloud streaks drifting right and coming round again.
    constexpr int rows[3] = { 7, 13, 19 };
    constexpr int greys[3] = { 0xbd, 0xb8, 0xb3 };
    constexpr int lengths[3] = { 40, 54, 68 };
    constexpr float speeds[3] = { 1.2f, 1.9f, 2.6f };
    constexpr uint32_t salts[3] = { 0xfaeab132u, 0x51c2f1f4u, 0x172733c2u };
    for (int k = 0; k < 3; ++k)
    {
        const float h = skyFeature (seed, salts[k]);
        const int x0 = (int) (std::fmod (speeds[k] * time + h * 400, 420.0f) - 60);
        c.row (x0, x0 + lengths[k] - 1, rows[k], grey (greys[k]));
    }

    // The moon, lit from the upper left, with a few craters.
    const int cx = 200 + (int) (skyFeature (seed, 0x53f1e9ddu) * 80);
    constexpr int cy = 17;
    for (int dy = -11; dy <= 11; ++dy)
        for (int dx = -11; dx <= 11; ++dx)
            if (dx * dx + dy * dy <= 121)
                c.put (cx + dx, cy + dy, grey (dx + dy < -4 ? 0xe6 : 0xd9));
    constexpr int craters[5][2] = { { 3, 1 }, { -4, 3 }, { 1, 6 }, { 5, -4 }, { -2, -3 } };
    for (const auto& k : craters)
        c.put (cx + k[0], cy + k[1], grey (0xcc));
}

// The refinery barge: hull, superstructure, the beam head under it, and its lights.
void World::drawRefinery()
{
    Canvas c{ pixels.data() };
    const int x = (int) refineryX;
    c.rect (x, 26, x + 95, 31, grey (0x80));
    c.rect (x + 4, 32, x + 91, 33, grey (0x80));
    c.rect (x + 12, 19, x + 33, 25, grey (0x6c));
    c.rect (x + 16, 16, x + 27, 18, grey (0x62));
    for (int wx = x + 14; wx <= x + 31; wx += 3)
        c.put (wx, 21, kWindow);
    c.rect (x + 60, 21, x + 84, 25, grey (0x74));
    c.rect (x + 70, 12, x + 70, 20, grey (0x5a));
    c.rect (x + 21, 34, x + 25, 35, grey (0x5a));
    c.rect (x + 22, 36, x + 24, 37, grey (0x4a));
    for (int wx = x + 8; wx <= x + 88; wx += 8)
        c.put (wx, 28, grey (0xa6));
    // Running lights blink in turn along the keel; the mast light blinks on its own.
    const int blink = (int) (time * 2);
    for (int i = 0; i < 8; ++i)
        if ((i + blink) % 4 == 0)
            c.put (x + 8 + 11 * i, 33, i % 2 == 0 ? kMint : kHeat);
    if ((int) (time * 1.5f) % 2 == 0)
        c.put (x + 70, 11, kHeat);
    if (beamLevel > 0.08f)
        c.rect (x + 22, 37, x + 24, 37, beamLevel > 0.4f ? kFlare : kHeat);
}

// Drifters fly along the lanes, behind the skyline.
void World::drawDrifters()
{
    Canvas c{ pixels.data() };
    for (int i = 0; i < (int) drifters.size(); ++i)
    {
        const auto& d = drifters[(size_t) i];
        const int x = floorInt (d.x);
        const int y = kLanes[i % 3];
        switch (d.kind)
        {
            case 0:
                c.row (x - 1, x + 1, y, grey (0x8a));
                c.put (x - 2, y, grey (0x9e));
                break;
            case 1:
                c.rect (x, y, x + 1, y + 1, grey (0x66));
                break;
            default:
                c.row (x - 1, x + 1, y, grey (0x74));
                c.put (x, y - 1, grey (0x74));
                break;
        }
    }
}

// Far skyline, standing on a horizon behind the ridge; a few windows lit.
void World::drawSkyline()
{
    Canvas c{ pixels.data() };
    constexpr int horizon = 72;
    for (const auto& t : farTowers)
    {
        const int top = horizon - t.height;
        c.rect (t.x, top, t.x + t.width - 1, horizon - 1, grey (0x7a));
        for (int k = 0, wy = top + 2; wy < horizon - 1; ++k, wy += 3)
        {
            const uint32_t bits = mix (t.seed + (uint32_t) k * 0x9e3779b9u);
            const uint32_t lit = bits & (bits >> 7) & (bits >> 13);
            for (int i = 0, wx = t.x + 1; wx < t.x + t.width - 1; ++i, wx += 2)
                if ((lit >> i) & 1u)
                    c.put (wx, wy, grey (0x9c));
        }
    }
}

// Beacons: a post on the ground with a lamp that blinks on the beat, and a beam that sweeps the sky
// or turns to follow a ship coming down.
void World::drawBeacons()
{
    Canvas c{ pixels.data() };
    for (int i = 0; i < 2; ++i)
    {
        const int bx = beaconX[i];
        const int top = (ground.empty() ? 80 : ground[(size_t) bx]) - 5;
        float angle = 0.6f * std::sin (0.33f * time + (i == 0 ? 0.0f : 2.1f));
        float nearest = 1e9f;
        for (const auto& ship : ships)
            if (ship.active && ship.phase == 0 && std::abs (ship.x - (float) bx) < nearest && ship.y < (float) top - 2)
            {
                nearest = std::abs (ship.x - (float) bx);
                angle = std::atan2 (ship.x - (float) bx, (float) top - ship.y);
            }
        const float slope = std::tan (std::clamp (angle, -1.1f, 1.1f));
        float cx = (float) bx + 0.5f;
        for (int y = top - 1; y >= 0; --y)
        {
            cx += slope;
            const int dy = top - y;
            const int half = dy >> 4;
            const int x = floorInt (cx);
            for (int k = -half; k <= half; ++k)
                c.lighten (x + k, y, k == 0 ? 0x16 : 0x0c);
        }
        c.rect (bx, top + 1, bx, top + 4, grey (0x40));
        c.put (bx, top, std::fmod (beat, 1.0) < 0.25 ? kHeat : grey (0x60));
    }
}

// Ground and near towers: their unlit picture, then what lights up.
void World::drawFront()
{
    Canvas c{ pixels.data() };
    const uint32_t frame = (uint32_t) (int) (30 * time);
    for (const auto& run : frontRuns)
        std::copy (front.data() + run.y * W + run.x0, front.data() + run.y * W + run.x1, c.p + run.y * W + run.x0);
    const uint32_t litWindow = grey (0x96 + (int) (hatLevel * 0x40));
    for (const auto& t : nearTowers)
    {
        const int top = 96 - t.height;
        const int x1 = t.x + t.width - 1;
        const int columns = (x1 - 2 - (t.x + 2)) / 2 + 1;
        const uint32_t inside = columns >= 32 ? ~0u : (1u << columns) - 1u;
        for (int k = 0, wy = top + 3; wy <= 90; ++k, wy += 3)
        {
            const uint32_t bits = mix (t.seed + (uint32_t) k * 0x9e3779b9u);
            for (uint32_t lit = bits & (bits >> 11) & inside; lit != 0; lit &= lit - 1)
                c.put (t.x + 2 + 2 * std::countr_zero (lit), wy, litWindow);
        }
        if (t.mast > 0 && std::fmod (time + fraction (t.seed) * 1.2f, 1.2f) < 0.3f)
            c.put (t.x + t.width / 2, top - t.mast - 1, kHeat);
        if (t.sign > 0)
        {
            // A sign flickers off now and then, and more often while the hats play.
            const bool lit = fraction (mix (t.seed ^ (frame * 0x9e3779b9u))) >= 0.04f + 0.5f * hatLevel;
            const uint32_t colour = lit ? (t.sign == 1 ? kMint : kHeat) : grey (0x3a);
            c.rect (t.x + 1, top + 1, std::min (x1 - 1, t.x + 6), top + 1, colour);
        }
    }
}

// Landing spots: a deck with its supports and two lamps, steady red while held, blinking mint while free.
void World::drawSpots()
{
    Canvas c{ pixels.data() };
    for (const auto& s : spots)
    {
        c.row (s.x - 5, s.x + 5, s.y, grey (0xa4));
        c.put (s.x - 4, s.y + 1, grey (0x60));
        c.put (s.x + 4, s.y + 1, grey (0x60));
        const bool held = s.ship >= 0;
        const bool on = held || std::fmod (time + 0.3f * (float) s.number, 1.0f) < 0.5f;
        const uint32_t lamp = on ? (held ? kHeat : kMint) : grey (0x70);
        c.put (s.x - 5, s.y - 1, lamp);
        c.put (s.x + 5, s.y - 1, lamp);
    }
}

// Ore claims: round rocks lit from the upper left with a glint.
void World::drawClaims()
{
    Canvas c{ pixels.data() };
    for (const auto& k : claims)
    {
        const int r = (int) std::ceil (k.radius);
        const int cx = floorInt (k.x);
        const int cy = floorInt (k.y);
        const float r2 = k.radius * k.radius;
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx)
                if ((float) (dx * dx + dy * dy) <= r2)
                    c.put (cx + dx, cy + dy, grey ((float) (dx + dy) < -0.5f * k.radius ? 0x9a : 0x5e));
        c.put (cx - 1, cy - 1, grey (0xc8));
    }
}

// Miners face the rival crew's side and flash white when hit.
void World::drawMiners()
{
    for (const auto& m : miners)
        if (m.active)
        {
            const uint32_t body = m.flash > 0 ? 0xffffffu : grey (m.side == 0 ? 0xb4 : 0x6c);
            sprite (floorInt (m.x) - 3, floorInt (m.y) - 1, m.side == 1, body, m.side == 0 ? kMint : kHeat);
        }
}

// Ships rest on their spot's surface; their exhaust grows with the flame.
void World::drawShips()
{
    Canvas c{ pixels.data() };
    for (const auto& s : ships)
        if (s.active)
        {
            const auto& art = kShips[s.kind];
            const int x = floorInt (s.x);
            const int y = floorInt (s.y);
            drawRows (c, art, x - art.width / 2, y - art.height, false, grey (0x9c), kMint);
            if (s.flame > 0.05f)
            {
                const int length = 1 + (int) (s.flame * 4);
                for (int i = 0; i < length; ++i)
                {
                    const uint32_t colour = i == 0 ? kFlare : i == 1 ? kEmber : kHeat;
                    c.put (x, y + i, colour);
                    if (i < length - 1)
                    {
                        c.put (x - 1, y + i, i == 0 ? kEmber : kHeat);
                        c.put (x + 1, y + i, i == 0 ? kEmber : kHeat);
                    }
                }
            }
        }
}

// Shots: a head and a tail in the crew's colour.
void World::drawShots()
{
    Canvas c{ pixels.data() };
    for (const auto& s : shots)
        if (s.active)
        {
            const uint32_t colour = s.side == 0 ? kMint : kHeat;
            c.put (floorInt (s.x - s.vx * 0.01f), floorInt (s.y - s.vy * 0.01f), colour);
            c.put (floorInt (s.x), floorInt (s.y), s.side == 0 ? 0xeafff0u : kFlare);
        }
}

// Particles change colour as they age.
void World::drawParticles()
{
    Canvas c{ pixels.data() };
    for (const auto& p : particles)
        if (p.alive)
        {
            const float f = p.life / p.maxLife;
            uint32_t colour;
            switch (p.kind)
            {
                case 0:
                    colour = f > 0.6f ? kFlare : f > 0.3f ? kEmber : kHeat;
                    break;
                case 1:
                    colour = f > 0.5f ? 0xffffffu : kMint;
                    break;
                case 2:
                    colour = grey (0x2e);
                    break;
                case 3:
                    colour = grey (0x5a + (int) ((1 - f) * 0x40));
                    break;
                default:
                    colour = grey (f > 0.5f ? 0xb0 : 0x98);
                    break;
            }
            c.put (floorInt (p.x), floorInt (p.y), colour);
        }
}

// The refinery beam, last, trembling by up to a pixel at its end.
void World::drawBeam()
{
    Canvas c{ pixels.data() };
    const uint32_t frame = (uint32_t) (int) (30 * time);
    if (beamLevel > 0.08f)
    {
        const float h = fraction (mix (frame ^ 0x6a09e667u));
        const float x0 = refineryX + 23;
        const float y0 = 38;
        const float x1 = beamX + (h - 0.5f) * 2;
        const float y1 = beamY;
        const int steps = std::max (1, (int) std::max (std::abs (x1 - x0), std::abs (y1 - y0)));
        const float sx = (x1 - x0) / (float) steps;
        const float sy = (y1 - y0) / (float) steps;
        const bool hot = beamLevel > 0.4f;
        float x = x0;
        float y = y0;
        for (int i = 0; i <= steps; ++i, x += sx, y += sy)
        {
            const int px = floorInt (x);
            const int py = floorInt (y);
            c.put (px, py, hot ? kFlare : kHeat);
            if (hot)
            {
                c.put (px - 1, py, kHeat);
                c.put (px + 1, py, kHeat);
            }
        }
        const int ex = floorInt (x1);
        const int ey = floorInt (y1);
        c.rect (ex - 1, ey - 1, ex + 1, ey + 1, kEmber);
        c.put (ex, ey, kFlare);
    }
}

void World::buildFront()
{
    Canvas c{ front.data() };
    std::array<int, W> frontTop; // the first row the front covers in each column
    frontTop.fill (H);

    // Ground: a lit ridge line, then bands darkening downwards with a sparse speckle.
    for (int x = 0; x < W; ++x)
    {
        const int g = ground[(size_t) x];
        frontTop[(size_t) x] = g;
        for (int y = g; y < H; ++y)
        {
            const int d = y - g;
            uint32_t colour = d == 0 ? grey (0x8a) : d < 3 ? grey (0x5e) : grey (0x46 - std::min (12, (d - 3) >> 1));
            if (d > 1 && ((x * 5 + y * 3) & 15) == 0)
                colour = grey (0x58);
            c.p[y * W + x] = colour;
        }
    }

    // Near towers stand in front of the ridge down to the last row but one; windows start dark.
    for (const auto& t : nearTowers)
    {
        const int top = 96 - t.height;
        const int x1 = t.x + t.width - 1;
        c.rect (t.x, top, x1, 94, grey (0x52));
        c.row (t.x, x1, top, grey (0x62));
        for (int wy = top + 3; wy <= 90; wy += 3)
            for (int wx = t.x + 2; wx <= x1 - 2; wx += 2)
                c.put (wx, wy, grey (0x44));
        for (int x = std::max (t.x, 0); x <= std::min (x1, W - 1); ++x)
            frontTop[(size_t) x] = std::min (frontTop[(size_t) x], top);
        const int mid = t.x + t.width / 2;
        if (t.mast > 0)
        {
            c.rect (mid, top - t.mast, mid, top - 1, grey (0x6a));
            if (mid >= 0 && mid < W)
                frontTop[(size_t) mid] = std::min (frontTop[(size_t) mid], top - t.mast);
        }
    }

    frontRuns.clear();
    for (int y = *std::min_element (frontTop.begin(), frontTop.end()); y < H; ++y)
        for (int x = 0; x < W;)
        {
            if (frontTop[(size_t) x] > y)
            {
                ++x;
                continue;
            }
            const int x0 = x;
            while (x < W && frontTop[(size_t) x] <= y)
                ++x;
            frontRuns.push_back ({ y, x0, x });
        }
}
