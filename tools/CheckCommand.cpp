// vortaki check: validates kits and prints every problem, as kit authors and editors read it.
#include "BinaryData.h"
#include "Commands.h"
#include "Kit.h"
#include "Printable.h"
#include "SafeFile.h"
#include "UnpackedKit.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <set>

namespace vk::cli
{
namespace
{

const char* kCheckUsage = "usage: vortaki check [--json] PATH...\n"
                          "\n"
                          "Checks kits and reports every problem found.\n"
                          "PATH is a kit folder, a kit.json file, 'builtin' (the built-in kit) or '-'\n"
                          "(kit.json text on standard input, parsed only: no samples are read).\n"
                          "A .vortaki package is checked as an import checks it, without touching the library;\n"
                          "a Hydrogen or SFZ kit is converted as an import converts it, and what cannot carry\n"
                          "over is listed after it, one 'not carried over:' line each.\n"
                          "\n"
                          "  --json   one JSON object per PATH per line\n";

// What a slot's file would have said at loading, from its headers alone: a missing file, one outside the
// folder, a file that is no WAV in a format Vortaki reads.
void addHeaderProblems (ParseResult& result, const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto folder = fs::is_directory (path, ec) ? fs::path (path) : fs::path (path).parent_path();
    const auto realFolder = realPath (folder.empty() ? std::string (".") : folder.string());
    std::set<std::string> seen;
    for (const auto& slot : result.kit.samples)
    {
        // A path the text refused is a text problem already; one file named twice is one problem.
        const fs::path named (slot.file);
        if (slot.file.empty() || named.is_absolute() || slot.file.find_first_of ("\\:") != std::string::npos
            || std::any_of (named.begin(), named.end(), [] (const fs::path& e) { return e == ".."; })
            || !seen.insert (slot.file).second)
            continue;
        const auto real = realPath ((folder / slot.file).string());
        WavProbe probe;
        std::string reason;
        if (real.empty() || realFolder.empty())
            reason = "cannot open";
        else if (!isBelow (real, realFolder))
            reason = "must be a path inside the kit's folder";
        else
            probeWav (real, probe, reason);
        if (!reason.empty())
            result.errors.push_back (slot.file + ": " + reason);
    }
}

// A sample's problem names the file as kit.json writes it; the place in kit.json follows, so that the author
// finds the line to mend. Loading says one line per slot, in the slots' order, from line `first` on; the
// headers' look says one line per file, from `perFile` on, and names every place of it.
void namePlaces (ParseResult& result, size_t first, size_t perFile)
{
    const auto& kit = result.kit;
    std::vector<std::string> places (kit.samples.size());
    for (int p = 0; p < std::clamp (kit.padCount, 0, kMaxPads); ++p)
        for (int j = 0; j < std::clamp (kit.pads[p].layerCount, 0, kMaxLayers); ++j)
        {
            const auto& l = kit.pads[p].layers[j];
            for (int f = 0; l.source == sourceSample && f < l.slotCount; ++f)
                if (const auto slot = (size_t) (l.firstSlot + f); l.firstSlot + f >= 0 && slot < places.size())
                    places[slot] = "pads[" + std::to_string (p) + "].layers[" + std::to_string (j) + "].source.files["
                                   + std::to_string (f) + "]";
        }
    const auto names = [&] (size_t slot, const std::string& line)
    {
        const auto& file = kit.samples[slot].file;
        return !file.empty() && !places[slot].empty() && line.rfind (file + ": ", 0) == 0;
    };
    size_t next = 0;
    for (size_t i = first; i < result.errors.size(); ++i)
    {
        auto& e = result.errors[i];
        std::vector<std::string> at;
        if (i < perFile)
        {
            while (next < places.size() && !names (next, e))
                ++next;
            if (next < places.size())
                at.push_back (places[next++]);
        }
        else
            for (size_t slot = 0; slot < places.size(); ++slot)
                if (names (slot, e))
                    at.push_back (places[slot]);
        for (size_t k = 0; k < at.size(); ++k)
            e += (k == 0 ? " (at " : ", ") + at[k] + (k + 1 == at.size() ? ")" : "");
    }
}

} // namespace

ParseResult checkKit (const std::string& path, std::vector<std::string>* notes)
{
    if (path == "builtin")
        return parseKit (std::string (BinaryData::hullbreach_json, (size_t) BinaryData::hullbreach_jsonSize));
    if (path == "-")
    {
        // Standard input may be endless (a device, a stream): no more than a kit file may hold is read.
        std::string text (kMaxKitFileBytes + 1, '\0');
        std::cin.read (text.data(), (std::streamsize) text.size());
        text.resize ((size_t) std::cin.gcount());
        if (text.size() > kMaxKitFileBytes)
        {
            ParseResult refused;
            refused.errors.push_back ("-: " + describe (FileRead::tooLarge, kMaxKitFileBytes));
            return refused;
        }
        return parseKit (text);
    }
    const UnpackedKit unpacked (path);
    if (notes != nullptr)
        *notes = unpacked.notes();
    if (!unpacked.ok())
    {
        ParseResult refused;
        refused.errors.push_back (unpacked.error());
        return refused;
    }
    std::string text;
    auto result = loadKitFolder (unpacked.path(), &text);
    // A kit whose text has problems is not decoded; the headers of the files it names are still looked at,
    // so that one run tells every problem the author has to mend.
    const bool textFailed = !result.ok && !text.empty() && !parseKit (text).ok;
    const size_t perFile = textFailed ? result.errors.size() : SIZE_MAX;
    if (textFailed)
        addHeaderProblems (result, unpacked.path());
    namePlaces (result, 0, perFile);
    return result;
}

int check (const Args& args)
{
    bool json = false;
    std::vector<std::string> paths;
    for (const auto& a : args)
    {
        if (a == "--help" || a == "-h")
        {
            std::fputs (kCheckUsage, stdout);
            return 0;
        }
        if (a == "--json")
            json = true;
        else if (a.size() > 1 && a[0] == '-')
        {
            std::fprintf (stderr, "vortaki check: unknown option '%s'\n%s", a.c_str(), kCheckUsage);
            return 2;
        }
        else
            paths.push_back (a);
    }

    if (paths.empty())
    {
        std::fprintf (stderr, "vortaki check: no kit given\n%s", kCheckUsage);
        return 2;
    }

    bool allOk = true;
    for (const auto& path : paths)
    {
        std::vector<std::string> notes; // what a Hydrogen or SFZ kit could not carry over
        const auto result = checkKit (path, &notes);
        allOk = allOk && result.ok;

        if (json)
        {
            nlohmann::ordered_json line = { { "path", path },
                                            { "ok", result.ok },
                                            { "name", result.kit.name },
                                            { "pads", result.kit.padCount },
                                            { "samples", result.kit.samples.size() } };
            // Credits only where the kit gives them, so that a line without them reads as it always did.
            for (const auto& [key, value] :
                 { std::pair{ "author", &result.kit.author }, std::pair{ "license", &result.kit.license },
                   std::pair{ "url", &result.kit.url } })
                if (!value->empty())
                    line[key] = *value;
            line["errors"] = result.errors;
            if (!notes.empty())
                line["not_carried_over"] = notes;
            std::cout << line.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
        }
        else if (result.ok)
        {
            std::cout << printable (path) << ": ok, \"" << printable (result.kit.name) << "\", "
                      << counted ((size_t) result.kit.padCount, "pad") << ", "
                      << counted (result.kit.samples.size(), "sample") << "\n";
            // The credits, when the kit gives any, on a line of their own below.
            std::string credits;
            for (const auto& [label, value] :
                 { std::pair{ "by", &result.kit.author }, std::pair{ "license", &result.kit.license },
                   std::pair{ "url", &result.kit.url } })
                if (!value->empty())
                    credits += std::string (credits.empty() ? "  " : ", ") + label + " \"" + printable (*value) + "\"";
            if (!credits.empty())
                std::cout << credits << "\n";
        }
        else
        {
            // Keys and values quoted in the messages come from the file: escaped, they cannot forge a line.
            std::cout << printable (path) << ": " << counted (result.errors.size(), "problem") << "\n";
            for (const auto& e : result.errors)
                std::cout << printable (e) << "\n";
        }
        if (!json)
            for (const auto& n : notes)
                std::cout << "not carried over: " << printable (n) << "\n";
    }
    std::cout.flush();
    return allOk ? 0 : 1;
}

} // namespace vk::cli
