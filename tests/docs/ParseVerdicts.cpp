// Reads a JSON list of kit.json texts on standard input and prints, as a JSON list, what vk::parseKit makes of
// each: whether it is valid JSON at all, whether the kit is accepted, the parser's lines, and for an accepted
// kit the values it holds, under the keys of kit.json.
#include "Kit.h"

#include <nlohmann/json.hpp>

#include <iostream>
#include <iterator>

namespace
{

using Json = nlohmann::ordered_json;

// Indexed by a layer's filterType, so the order here has to follow the numbering of the filter
// types, and a new type needs its name added.
const char* const kFilters[] = { "none", "lp", "hp", "bp" };

// Takes the kit as well as the layer because a layer holds only a range of sample slots, while the
// slots themselves are in kit.samples.
Json layerValues (const vk::Kit& kit, const vk::Layer& l)
{
    // Fields of every kind of source are written whatever the type, and modes and files start as
    // empty arrays, so a reader finds the same keys in each layer.
    Json source = { { "type", vk::kSources[l.source].name },
                    { "color", l.noiseColor == vk::noisePink ? "pink" : "white" },
                    { "ratio", l.fmRatio },
                    { "index", l.fmIndex },
                    { "index_decay", l.fmIndexDecay },
                    { "modes", Json::array() },
                    { "files", Json::array() } };
    for (int k = 0; k < l.modeCount; ++k)
        source["modes"].push_back (
            { { "ratio", l.modes[k].ratio }, { "decay", l.modes[k].decay }, { "gain", l.modes[k].gain } });
    for (int k = 0; k < l.slotCount; ++k)
    {
        // With firstSlot 3 and slotCount 2 this reads samples[3] and samples[4].
        const auto& slot = kit.samples[(size_t) (l.firstSlot + k)];
        source["files"].push_back ({ { "file", slot.file }, { "velocity", slot.velocity } });
    }

    return { { "source", source },
             { "pitch", { { "start", l.pitchStart }, { "end", l.pitchEnd }, { "time", l.pitchTime } } },
             { "amp",
               { { "attack", l.attack },
                 { "hold", l.hold },
                 { "decay", l.decay },
                 { "repeats", l.repeats },
                 { "interval", l.interval } } },
             { "has_amp", l.hasAmp },
             { "filter",
               { { "type", kFilters[l.filterType] },
                 { "cutoff", l.cutoff },
                 { "q", l.q },
                 { "start", l.filterStart },
                 { "time", l.filterTime } } },
             { "drive", l.drive },
             { "level", l.level },
             { "delay", l.delay } };
}

Json kitValues (const vk::Kit& kit)
{
    Json pads = Json::array();
    // Only the first padCount entries of pads are reported, in the kit's order.
    for (int i = 0; i < kit.padCount; ++i)
    {
        const auto& p = kit.pads[i];
        Json layers = Json::array();
        for (int j = 0; j < p.layerCount; ++j)
            layers.push_back (layerValues (kit, p.layers[j]));
        pads.push_back ({ { "name", p.name },
                          { "note", p.note },
                          { "level", p.level },
                          { "pan", p.pan },
                          { "choke", p.choke },
                          { "vary", p.vary },
                          { "velocity", p.velocity },
                          { "layers", layers } });
    }
    return { { "id", kit.id },
             { "name", kit.name },
             { "description", kit.description },
             { "prompt", kit.prompt },
             { "vort_level", kit.vortLevel },
             { "pads", pads } };
}

} // namespace

int main()
{
    // Input that is not JSON throws here, before anything is printed.
    const auto texts = Json::parse (std::string (std::istreambuf_iterator<char> (std::cin), {}));
    auto verdicts = Json::array();
    for (const auto& text : texts)
    {
        const auto result = vk::parseKit (text.get<std::string>());
        // rfind with position 0 tests only the start of the first line. The prefix must match the
        // parser's wording exactly, or broken JSON would be reported as valid JSON with a rejected
        // kit.
        const bool json = result.errors.empty() || result.errors[0].rfind ("not valid JSON: ", 0) != 0;
        Json verdict = { { "json", json }, { "ok", result.ok }, { "errors", result.errors } };
        // A rejected text gets no kit key at all.
        if (result.ok)
            verdict["kit"] = kitValues (result.kit);
        verdicts.push_back (verdict);
    }
    // Printed on one line, without indentation. The replace handler puts U+FFFD for invalid UTF-8,
    // where the default one would throw and lose the whole list.
    std::cout << verdicts.dump (-1, ' ', false, Json::error_handler_t::replace) << "\n";
    // Rejected kits do not change the exit code; the verdicts carry them.
    return 0;
}
