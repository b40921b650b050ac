// The whole plug-in path as a host drives it: processBlock with MIDI, the built-in kit playing a groove
// over all eight pads on a 16th-note grid at 120 BPM. Printed as a realtime factor (one core, 48 kHz).
#include "BinaryData.h"
#include "Groove.h"
#include "VortakiProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

namespace
{

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// Sixteen controllers bound to the pads' LFO depths (where the processor learns them). With the LFOs off,
// their moves reach the engine without changing what it plays, so the benchmark below weighs the bindings
// themselves rather than music of another cost.
template <typename Processor>
void bindSixteen (Processor& processor)
{
    if constexpr (requires { processor.midiLearn(); })
        for (int i = 0; i < 16; ++i)
            processor.midiLearn().add (
                { 0, 1 + i, "pad" + juce::String (1 + i % 8) + "_lfo" + juce::String (1 + i / 8) + "_depth" });
}

// The groove, with `controllers` controller messages (1 to 16, each on its own slow ramp) in every block.
void playGroove (benchmark::State& state, int controllers)
{
    // A library of its own, so that the processor starts on the built-in kit whatever this machine holds.
    juce::TemporaryFile library;
    ::setenv ("VORTAKI_LIBRARY", library.getFile().getFullPathName().toRawUTF8(), 1);
    ::setenv ("VORTAKI_FACTORY", library.getFile().getFullPathName().toRawUTF8(), 1);
    ::unsetenv ("VORTAKI_KIT_FILE");

    juce::ScopedJuceInitialiser_GUI juce;
    VortakiProcessor processor (false);
    processor.loadKit (std::string (BinaryData::hullbreach_json, (size_t) BinaryData::hullbreach_jsonSize));
    processor.setRateAndBufferSizeDetails (kRate, kBlock);
    processor.prepareToPlay (kRate, kBlock);
    if (controllers > 0)
        bindSixteen (processor);

    const int64_t sixteenth = (int64_t) (kRate * 60.0 / 120.0 / 4.0);
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    int64_t samples = 0;
    int64_t voices = 0;
    for (auto _ : state)
    {
        midi.clear();
        for (int64_t t = ((samples + sixteenth - 1) / sixteenth) * sixteenth; t < samples + kBlock; t += sixteenth)
        {
            const int64_t step = t / sixteenth;
            for (int p = 0; p < 8; ++p)
                if (groove::hits (p, step))
                    midi.addEvent (
                        juce::MidiMessage::noteOn (1, groove::kNotes[p], (juce::uint8) groove::velocity (step)),
                        (int) (t - samples));
        }
        for (int c = 0; c < controllers; ++c)
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 1 + c, (int) ((samples / kBlock + 8 * c) % 128)),
                           (c * 31) % kBlock);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        voices += processor.voiceCount.load();
        samples += kBlock;
    }
    state.counters["realtime"] = benchmark::Counter ((double) samples / kRate, benchmark::Counter::kIsRate);
    state.counters["voices"] = (double) voices / (double) std::max<int64_t> (1, state.iterations());
    library.getFile().deleteRecursively();
}

void BM_ProcessorGroove (benchmark::State& state) { playGroove (state, 0); }
BENCHMARK (BM_ProcessorGroove)->Unit (benchmark::kMillisecond)->MinTime (2.0);

// Sixteen controllers turned at once, each bound to a control: what the bindings cost the audio thread, and
// the moves they make the housekeeping thread on the same core.
void BM_ProcessorControllers (benchmark::State& state) { playGroove (state, 16); }
BENCHMARK (BM_ProcessorControllers)->Unit (benchmark::kMillisecond)->MinTime (2.0);

} // namespace

BENCHMARK_MAIN();
