/*
 * Pins what vk::parseKit makes of kit text, without touching the disk. A table of texts runs
 * through one parameterised test that compares the whole error list, in order, and expects ok
 * exactly when that list is empty. The tests after it cover what the table cannot show: the values
 * stored for a good kit, the defaults left in place, which of two level fields wins, and that
 * extreme input ends in a failed result instead of an exception.
 */
#include "Kit.h"

#include <gtest/gtest.h>

namespace
{

// One row of the table: a kit text and the complete list of messages it must produce.
struct Case
{
    // Becomes part of the test's name once other characters are replaced by underscores, so two
    // names must still differ after that replacement.
    const char* name;
    // Mostly raw string literals, joined around PAD_LAYER by the compiler. Line breaks inside them
    // reach the parser as JSON whitespace.
    const char* json;
    // Compared element by element, so a missing, extra or moved line fails the case. Empty means
    // that the kit must parse.
    std::vector<std::string> lines;
};

// A minimal valid pad, so that each case can break one thing.
#define PAD_LAYER R"({"source": {"type": "sine"}})"

// Where a text has several faults, the list also pins their order. In the pad faults case pads[0]
// is the number 7 and pads[1] gives 36.0, which is not accepted as a whole number; both keep the
// default note 36, hence the last line about a shared note. Three pads on note 38 give three
// lines, one for each pair. A list of the wrong length, such as nine pads or five layers, gives
// one line and none about its elements. In the first syntax error the text has 14 characters, so
// its end is reported at column 15.
const Case kCases[] = {
    { "valid", R"({"vortaki": 1, "pads": [{"layers": [)" PAD_LAYER R"(]}]})", {} },
    { "syntax error",
      R"({"vortaki": 1,)",
      { "not valid JSON: [json.exception.parse_error.101] parse error at line 1, column 15: syntax error while "
        "parsing object key - unexpected end of input; expected string literal" } },
    { "keys written twice, at every depth and in text order",
      R"({"vortaki": 1, "name": "a", "pads": [{"layers": [)" PAD_LAYER R"(]}, {"note": 38, "note": 40, "layers":
          [{"source": {"type": "sine", "type": "saw"}}, {"source": {"type": "sample", "files": [{"file": "a.wav",
          "velocity": 1, "velocity": 0.5}]}}]}], "name": "b", "name": "c"})",
      { "pads[1].note: written twice", "pads[1].layers[0].source.type: written twice",
        "pads[1].layers[1].source.files[0].velocity: written twice", "name: written twice", "name: written twice" } },
    { "repeats below an unknown key, or in a root that is no object, are named below kit",
      R"({"vortaki": 1, "x": {"y": 1, "y": 2}, "pads": [{"layers": [)" PAD_LAYER R"(]}]})",
      { "kit.x.y: written twice", "kit.x: unknown field" } },
    { "repeats in a root list", R"([{"a": 1, "a": 2}])", { "kit[0].a: written twice", "kit: expected an object" } },
    { "a syntax error is the only problem, repeats before it included",
      R"({"vortaki": 1, "vortaki": 1,)",
      { "not valid JSON: [json.exception.parse_error.101] parse error at line 1, column 29: syntax error while "
        "parsing object key - unexpected end of input; expected string literal" } },
    { "root not an object", "[1, 2]", { "kit: expected an object" } },
    { "newer format hides everything else",
      R"({"vortaki": 2, "colour": 1, "pads": 7})",
      { "this kit needs a newer Vortaki (kit format 2; this one reads up to 1): please update Vortaki" } },
    { "missing version and other faults",
      R"({"colour": "red", "id": 5, "description": [], "prompt": {}, "name": 3, "vort_level": 11, "pads": []})",
      { "kit.colour: unknown field", "vortaki: expected 1 (the kit format version)", "id: expected a string",
        "description: expected a string", "prompt: expected a string",
        "vort_level: expected a whole number from 0 to 10", "pads: expected a list of 1 to 8 pads" } },
    { "version not whole",
      R"({"vortaki": 1.0, "far_out": 2.5, "pads": [{"layers": [)" PAD_LAYER R"(]}]})",
      { "vortaki: expected 1 (the kit format version)", "far_out: expected a whole number from 0 to 10" } },
    { "nine pads",
      R"({"vortaki": 1, "pads": [{}, {}, {}, {}, {}, {}, {}, {}, {}]})",
      { "pads: expected a list of 1 to 8 pads" } },
    { "pad faults",
      R"({"vortaki": 1, "pads": [7, {"note": 36.0, "level": 3, "pan": "left", "choke": 9, "vary": -1,
          "velocity": 2, "name": 1, "size": 1, "layers": {}}]})",
      { "pads[0]: expected an object", "pads[1].size: unknown field", "pads[1].name: expected a string",
        "pads[1].note: expected a whole number", "pads[1].level: 3.000000 is outside 0.000000 to 2.000000",
        "pads[1].pan: expected a number", "pads[1].choke: 9 is outside 0 to 8",
        "pads[1].vary: -1.000000 is outside 0.000000 to 1.000000",
        "pads[1].velocity: 2.000000 is outside 0.000000 to 1.000000",
        "pads[1].layers: expected a list of 1 to 4 layers", "pads[1].note: note 36 is also pads[0]'s" } },
    { "late hits",
      R"({"vortaki": 1, "pads": [{"vary_time": 100, "layers": [)" PAD_LAYER R"(]}, {"note": 38, "vary_time": 101,
          "layers": [)" PAD_LAYER R"(]}, {"note": 40, "vary_time": "5ms", "layers": [)" PAD_LAYER R"(]}]})",
      { "pads[1].vary_time: 101.000000 is outside 0.000000 to 100.000000", "pads[2].vary_time: expected a number" } },
    { "velocity to timbre",
      R"({"vortaki": 1, "pads": [{"layers": [{"source": {"type": "saw"}, "filter": {"type": "lp"},
          "velocity": {"pitch": 2, "decay": 1.5, "cutoff": -1, "drive": 0.3}},
          {"source": {"type": "sine"}, "velocity": {"pitch": 25, "decay": 0.1, "cutoff": 1, "drive": "more", "q": 1}},
          {"source": {"type": "sample", "files": [{"file": "a.wav"}]}, "velocity": {"pitch": 1, "decay": 2}},
          {"source": {"type": "sine"}, "velocity": 1}]}]})",
      { "pads[0].layers[1].velocity.q: unknown field",
        "pads[0].layers[1].velocity.pitch: 25.000000 is outside -24.000000 to 24.000000",
        "pads[0].layers[1].velocity.decay: 0.100000 is outside 0.250000 to 4.000000",
        "pads[0].layers[1].velocity.drive: expected a number",
        "pads[0].layers[1].velocity.cutoff: the layer has no filter to change (give it filter)",
        "pads[0].layers[2].velocity.pitch: a sample layer has no pitch envelope (use the pad's tune)",
        "pads[0].layers[2].velocity.decay: a sample layer without amp has no decay to change (give it amp)",
        "pads[0].layers[3].velocity: expected an object" } },
    { "three pads on one note",
      R"({"vortaki": 1, "pads": [{"note": 38, "layers": [)" PAD_LAYER R"(]}, {"note": 38, "layers": [)" PAD_LAYER
      R"(]}, {"note": 38, "layers": [)" PAD_LAYER R"(]}]})",
      { "pads[1].note: note 38 is also pads[0]'s", "pads[2].note: note 38 is also pads[0]'s",
        "pads[2].note: note 38 is also pads[1]'s" } },
    { "five layers",
      R"({"vortaki": 1, "pads": [{"layers": [3, {"colour": 1}, {"source": 1}, {"source": {"type": 4}, "level": 25},
          {"source": {"type": "wobble", "color": "blue", "ratio": 40, "extra": 0}}]}]})",
      { "pads[0].layers: expected a list of 1 to 4 layers" } },
    { "layer objects",
      R"({"vortaki": 1, "pads": [{"layers": [3, {"colour": 1}, {"source": 1},
          {"source": {"type": "wobble", "color": "blue", "ratio": 40, "extra": 0}, "level": 25}]}]})",
      { "pads[0].layers[0]: expected an object", "pads[0].layers[1].colour: unknown field",
        "pads[0].layers[1].source: missing", "pads[0].layers[2].source: expected an object",
        "pads[0].layers[3].source.extra: unknown field",
        "pads[0].layers[3].source.type: unknown \"wobble\" (expected sine, triangle, saw, square, noise, modal, fm, "
        "sample)",
        "pads[0].layers[3].source.color: unknown \"blue\" (expected white, pink)",
        "pads[0].layers[3].source.ratio: 40.000000 is outside 0.010000 to 32.000000",
        "pads[0].layers[3].level: 25.000000 is outside 0.000000 to 4.000000" } },
    { "sources",
      R"({"vortaki": 1, "pads": [{"layers": [{"source": {"type": "modal"}}, {"source": {"type": "sample"}},
          {"source": {"type": 1, "color": 2, "modes": [1, {"ratio": 0, "q": 1}]}},
          {"source": {"type": "modal", "modes": []}}]}]})",
      { "pads[0].layers[0].source.modes: a modal source needs a list of modes",
        "pads[0].layers[1].source.files: a sample source needs a list of files",
        "pads[0].layers[2].source.type: expected a string", "pads[0].layers[2].source.color: expected a string",
        "pads[0].layers[2].source.modes[0]: expected an object", "pads[0].layers[2].source.modes[1].q: unknown field",
        "pads[0].layers[2].source.modes[1].ratio: 0.000000 is outside 0.010000 to 64.000000",
        "pads[0].layers[3].source.modes: expected a list of 1 to 8 modes" } },
    { "sample files",
      R"({"vortaki": 1, "pads": [{"layers": [{"source": {"type": "sample", "files": [
          {"file": "../up.wav"}, {"file": "LOUD.WAV"}, {"file": "/abs/x.flac"}, {"velocity": 2}, 5,
          {"file": "a\\b.wav"}, {"file": "c:d.wav"}, {"file": ""}, {"file": "ok/fine.wav", "velocity": 0.5}]},
          "pitch": {"start": 200}}]}]})",
      { "pads[0].layers[0].source.files[0].file: must be a path inside the kit's folder",
        "pads[0].layers[0].source.files[1].file: must be a .wav file",
        "pads[0].layers[0].source.files[2].file: must be a path inside the kit's folder",
        "pads[0].layers[0].source.files[2].file: must be a .wav file",
        "pads[0].layers[0].source.files[3].file: missing",
        "pads[0].layers[0].source.files[3].velocity: 2.000000 is outside 0.000000 to 1.000000",
        "pads[0].layers[0].source.files[4]: expected an object",
        "pads[0].layers[0].source.files[5].file: must be a path inside the kit's folder",
        "pads[0].layers[0].source.files[6].file: must be a path inside the kit's folder",
        "pads[0].layers[0].source.files[7].file: must be a path inside the kit's folder",
        "pads[0].layers[0].source.files[7].file: must be a .wav file",
        "pads[0].layers[0].pitch: a sample layer has no pitch envelope (use the pad's tune)" } },
    { "envelopes and filter",
      R"({"vortaki": 1, "pads": [{"layers": [{"source": {"type": "saw"}, "pitch": {"start": 0, "time": 0.0001, "x": 1},
          "amp": {"repeats": 2.0, "interval": 1, "decay": 0}, "filter": {"cutoff": 5}, "drive": 2, "delay": "no"},
          {"source": {"type": "saw"}, "pitch": [], "amp": 1, "filter": {"type": "notch"}},
          {"source": {"type": "saw"}, "filter": {"type": 3}}]}]})",
      { "pads[0].layers[0].pitch.x: unknown field",
        "pads[0].layers[0].pitch.start: 0.000000 is outside 1.000000 to 20000.000000",
        "pads[0].layers[0].pitch.time: 0.000100 is outside 0.000500 to 10.000000",
        "pads[0].layers[0].amp.decay: 0.000000 is outside 0.001000 to 20.000000",
        "pads[0].layers[0].amp.repeats: expected a whole number",
        "pads[0].layers[0].amp.interval: 1.000000 is outside 0.001000 to 0.500000",
        "pads[0].layers[0].filter.type: missing",
        "pads[0].layers[0].filter.cutoff: 5.000000 is outside 10.000000 to 20000.000000",
        "pads[0].layers[0].drive: 2.000000 is outside 0.000000 to 1.000000",
        "pads[0].layers[0].delay: expected a number", "pads[0].layers[1].pitch: expected an object",
        "pads[0].layers[1].amp: expected an object",
        "pads[0].layers[1].filter.type: unknown \"notch\" (expected lp, hp, bp)",
        "pads[0].layers[2].filter.type: expected a string" } },
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case. A
// failing case then shows its JSON instead of a dump of the struct's bytes.
void PrintTo (const Case& c, std::ostream* os) { *os << c.json; }

// Adds nothing to the base class; TEST_P needs a named fixture that carries the parameter type.
class ParserMessages : public testing::TestWithParam<Case>
{
};

// Runs once for each row of kCases. Both checks are EXPECT, so a wrong message list does not hide
// a wrong ok flag.
TEST_P (ParserMessages, ReportsEveryLineInOrder)
{
    const auto& c = GetParam();
    const auto result = vk::parseKit (c.json);
    EXPECT_EQ (result.errors, c.lines);
    // Ties the flag to the list: a result with messages must not be ok, and one without any must
    // be.
    EXPECT_EQ (result.ok, c.lines.empty());
}

// The last argument names each case from its row instead of its index, so "nine pads" runs as
// Kits/ParserMessages.ReportsEveryLineInOrder/nine_pads and can be picked with a filter.
// GoogleTest accepts only letters, digits and underscores here and refuses duplicates.
INSTANTIATE_TEST_SUITE_P (Kits, ParserMessages, testing::ValuesIn (kCases),
                          [] (const auto& info)
                          {
                              std::string n = info.param.name;
                              // Each character is replaced on its own, so a comma and a space
                              // become two underscores. The cast in the check matters because
                              // isalnum is undefined for negative char values.
                              for (auto& ch : n)
                                  if (!isalnum ((unsigned char) ch))
                                      ch = '_';
                              return n;
                          });

// Reads one valid kit and checks fields that the text sets next to fields it leaves out, so both
// storing and defaulting are covered.
TEST (Parser, StoresValuesAndKeepsDefaults)
{
    // The three pads use notes 40, 41 and 42 because a shared note would be an error. Pad 0 has
    // three synthesised layers; pads 1 and 2 have one sample layer each, with two files and one
    // file, to show how files are numbered across pads.
    const auto r = vk::parseKit (R"({"vortaki": 1, "id": "k1", "name": "N", "far_out": 4, "pads": [
        {"name": "A", "note": 40, "choke": 2, "layers": [
            {"source": {"type": "sine"}, "pitch": {"start": 200}},
            {"source": {"type": "noise", "color": "pink"}, "filter": {"type": "bp", "cutoff": 500}},
            {"source": {"type": "modal", "modes": [{"ratio": 2}, {"gain": 0.5}]}, "amp": {"repeats": 3}}]},
        {"note": 41, "layers": [{"source": {"type": "sample", "files": [{"file": "a.wav"}, {"file": "b.wav", "velocity": 0.3}]}}]},
        {"note": 42, "layers": [{"source": {"type": "sample", "files": [{"file": "c.wav"}]}, "amp": {"decay": 1}}]}]})");
    // Stops here on failure, since the checks below would only report unfilled fields. The message
    // guards against an empty list because a failed result without messages would otherwise be
    // indexed out of range.
    ASSERT_TRUE (r.ok) << (r.errors.empty() ? "" : r.errors[0]);
    const auto& k = r.kit;
    EXPECT_EQ (k.id, "k1");
    // The text has no vort_level, so the value of far_out is stored here.
    EXPECT_EQ (k.vortLevel, 4);
    EXPECT_EQ (k.padCount, 3);
    EXPECT_EQ (k.pads[0].choke, 2);
    EXPECT_EQ (k.pads[0].layerCount, 3);

    const auto& steady = k.pads[0].layers[0];
    EXPECT_EQ (steady.pitchStart, 200.0f);
    // Only start is given. The end follows it to 200 instead of staying at the default of 100, so
    // the pitch holds steady.
    EXPECT_EQ (steady.pitchEnd, 200.0f);

    const auto& noise = k.pads[0].layers[1];
    EXPECT_EQ (noise.noiseColor, vk::noisePink);
    EXPECT_EQ (noise.filterType, vk::filterBandPass);
    EXPECT_EQ (noise.filterStart, 500.0f);
    // This layer has no pitch object at all, so both ends keep their default of 100.
    EXPECT_EQ (noise.pitchStart, 100.0f);
    EXPECT_EQ (noise.pitchEnd, 100.0f);

    const auto& modal = k.pads[0].layers[2];
    EXPECT_EQ (modal.modeCount, 2);
    EXPECT_EQ (modal.modes[0].ratio, 2.0f);
    EXPECT_EQ (modal.modes[1].gain, 0.5f);
    // The second mode gives only a gain; its decay is the default, which happens to be the same
    // 0.5.
    EXPECT_EQ (modal.modes[1].decay, 0.5f);
    EXPECT_EQ (modal.repeats, 3);

    // Sample layers own consecutive runs of the kit's files, none decoded from text alone.
    ASSERT_EQ (k.samples.size(), 3u);
    // firstSlot indexes kit.samples. Pad 1 takes slots 0 and 1, so pad 2 starts at 0 + 2 = 2, and
    // the three slots match the size checked above.
    EXPECT_EQ (k.pads[1].layers[0].firstSlot, 0);
    EXPECT_EQ (k.pads[1].layers[0].slotCount, 2);
    // hasAmp records whether the text gave an amp object. The parser also relies on that
    // difference: velocity decay is refused on a sample layer without amp.
    EXPECT_FALSE (k.pads[1].layers[0].hasAmp);
    EXPECT_EQ (k.pads[2].layers[0].firstSlot, 2);
    EXPECT_TRUE (k.pads[2].layers[0].hasAmp);
    EXPECT_EQ (k.samples[1].file, "b.wav");
    // 0.3 has no exact binary form, so this check allows a few units of rounding, unlike the
    // values compared with EXPECT_EQ.
    EXPECT_FLOAT_EQ (k.samples[1].velocity, 0.3f);
    // The pointers are still null after parsing; it is loadKitFolder that fills them from the WAV
    // files.
    for (const auto& s : k.samples)
        EXPECT_EQ (s.sample, nullptr);
}

// far_out holds a string here, which would be an error if it were read. The kit still parses, so
// once vort_level is present the other field is neither used nor checked.
TEST (Parser, VortLevelWinsOverFarOut)
{
    const auto r =
        vk::parseKit (R"({"vortaki": 1, "vort_level": 7, "far_out": "x", "pads": [{"layers": [)" PAD_LAYER R"(]}]})");
    EXPECT_TRUE (r.ok);
    EXPECT_EQ (r.kit.vortLevel, 7);
}

// Looks at a Kit that no parser has touched. These defaults show through wherever a text leaves a
// field out or gets it wrong.
TEST (Parser, DefaultKitIsEightSilentReadySinePads)
{
    const vk::Kit k;
    EXPECT_EQ (k.padCount, 0);
    // -1 lies outside the 0 to 10 that the parser accepts, so a kit without a level can be told
    // from one with level 0.
    EXPECT_EQ (k.vortLevel, -1);
    // Walks the whole pad array although padCount is 0, so the unused entries are checked as well.
    for (const auto& p : k.pads)
    {
        // All pads share note 36 by default, so a text with two pads must give at least one of
        // them another note.
        EXPECT_EQ (p.note, 36);
        EXPECT_EQ (p.layers[0].source, vk::sourceSine);
    }
}

// Covers empty text, roots that are no object, lists where objects belong, and numbers at or
// beyond the limits of 64-bit integers and of a double, such as 1e400. Each must come back as a
// failed result.
TEST (Parser, HostileTextNeverThrows)
{
    for (const char* text :
         { "", "null", "\"x\"", "{\"pads\": [[[]]]}", "{\"vortaki\": 18446744073709551615}",
           "{\"vortaki\": -9223372036854775808, \"pads\": [{\"note\": 18446744073709551615}]}",
           "{\"vortaki\": 1, \"pads\": [{\"layers\": [{\"source\": {\"type\": \"sine\"}, \"level\": 1e400}]}]}" })
    {
        // Declared outside the macro so that the assignment inside it can be checked on the next
        // line, and new for each text so that no earlier result carries over.
        vk::ParseResult r;
        EXPECT_NO_THROW (r = vk::parseKit (text)) << text;
        EXPECT_FALSE (r.ok) << text;
    }
}

} // namespace
