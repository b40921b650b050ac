// The screen's world as a busy frame sees it: every pad hit each few frames, the refinery beam on,
// particles alive. One iteration is one frame's world step and drawing; the whole frame has 1 ms.
#include "World.h"

#include <benchmark/benchmark.h>

namespace
{

// A world that has been played hard for a while, so its slots are full of ships, shots and particles.
void play (World& world, int frame)
{
    if (frame % 3 == 0)
        world.padHit ((frame / 3) % 8, 0.9f);
    if (frame % 10 == 0)
        world.padHit (6, 1.0f);
}

void BM_WorldStepAndDraw (benchmark::State& state)
{
    World world;
    world.reset (World::seedFor ("Hull Breach"));
    int frame = 0;
    for (; frame < 300; ++frame)
    {
        play (world, frame);
        world.step (frame / 15.0);
    }
    int particles = 0;
    for (auto _ : state)
    {
        play (world, frame);
        world.step (frame / 15.0);
        world.draw();
        benchmark::DoNotOptimize (world.pixels.data());
        ++frame;
        for (const auto& p : world.particles)
            particles += p.alive ? 1 : 0;
    }
    state.counters["particles"] = benchmark::Counter ((double) particles / (double) state.iterations());
}
BENCHMARK (BM_WorldStepAndDraw)->Unit (benchmark::kMicrosecond);

void BM_WorldDraw (benchmark::State& state)
{
    World world;
    world.reset (World::seedFor ("Hull Breach"));
    for (int frame = 0; frame < 300; ++frame)
    {
        play (world, frame);
        world.step (frame / 15.0);
    }
    for (auto _ : state)
    {
        world.draw();
        benchmark::DoNotOptimize (world.pixels.data());
    }
}
BENCHMARK (BM_WorldDraw)->Unit (benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
