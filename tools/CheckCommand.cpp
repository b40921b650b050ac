// vortaki check: validates kits and prints every problem, as kit authors and editors read it.
#include "BinaryData.h"
#include "Commands.h"
#include "Kit.h"
#include "Printable.h"
#include "SafeFile.h"
#include "UnpackedKit.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <iterator>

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

ParseResult checkOne (const std::string& path, std::vector<std::string>& notes)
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
    notes = unpacked.notes();
    if (!unpacked.ok())
    {
        ParseResult refused;
        refused.errors.push_back (unpacked.error());
        return refused;
    }
    return loadKitFolder (unpacked.path());
}

} // namespace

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
        const auto result = checkOne (path, notes);
        allOk = allOk && result.ok;

        if (json)
        {
            nlohmann::ordered_json line = { { "path", path },
                                            { "ok", result.ok },
                                            { "name", result.kit.name },
                                            { "pads", result.kit.padCount },
                                            { "samples", result.kit.samples.size() },
                                            { "errors", result.errors } };
            if (!notes.empty())
                line["not_carried_over"] = notes;
            std::cout << line.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
        }
        else if (result.ok)
        {
            std::cout << printable (path) << ": ok, \"" << printable (result.kit.name) << "\", " << result.kit.padCount
                      << " pads, " << result.kit.samples.size() << " samples\n";
        }
        else
        {
            // Keys and values quoted in the messages come from the file: escaped, they cannot forge a line.
            std::cout << printable (path) << ": " << result.errors.size() << " problems\n";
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
