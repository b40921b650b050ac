// vortaki list, instances and load: the kit library and the running instances, seen from outside.
#include "BinaryData.h"
#include "Commands.h"
#include "Library.h"
#include "Printable.h"
#include "SafeFile.h"
#include "SafeJson.h"
#include "VortakiProcessor.h"

#include <chrono>
#include <cstdio>
#include <iostream>

namespace vk::cli
{
namespace
{

const char* kListUsage = "usage: vortaki list [--json]\n"
                         "\n"
                         "Lists the kit library in the order the instrument steps through it.\n"
                         "\n"
                         "  --json   one JSON object per kit per line\n";

const char* kInstancesUsage = "usage: vortaki instances [--json]\n"
                              "\n"
                              "Lists the running instances of the instrument, from their instance files.\n"
                              "\n"
                              "  --json   one JSON object per instance per line\n";

const char* kLoadUsage = "usage: vortaki load FOLDER [--instance ID]\n"
                         "\n"
                         "Asks every running instance (or the one with this ID) to load the kit in FOLDER,\n"
                         "which must lie inside the library's shared folder and hold a kit.json.\n";

void write (const juce::String& text) { std::cout << text.toStdString(); }

// Text taken from a file or a folder name, escaped for the terminal.
juce::String shown (const juce::String& text)
{
    return juce::String::fromUTF8 (printable (text.toStdString()).c_str());
}

// One line of compact JSON.
juce::String oneLine (const juce::var& v) { return juce::JSON::toString (v, true); }

// Parses the common "--json" / "--help" options; returns -1 to go on, else the exit status.
int jsonOption (const Args& args, const char* usage, const char* name, bool& json)
{
    for (const auto& a : args)
    {
        if (a == "--help" || a == "-h")
        {
            std::fputs (usage, stdout);
            return 0;
        }
        if (a != "--json")
        {
            std::fprintf (stderr, "vortaki %s: unexpected argument '%s'\n%s", name, a.c_str(), usage);
            return 2;
        }
        json = true;
    }
    return -1;
}

// An instance id names a file in the shared folder: only the characters of a UUID may reach the path.
bool isInstanceId (const juce::String& id)
{
    return id.isNotEmpty() && id.length() <= 64 && id.containsOnly ("0123456789abcdefABCDEF-");
}

} // namespace

int list (const Args& args)
{
    bool json = false;
    if (const int status = jsonOption (args, kListUsage, "list", json); status >= 0)
        return status;

    // The instrument lists its built-in kit when the factory folder is empty; so does the tool.
    if (builtIns().isEmpty())
        builtIns().add (juce::String::fromUTF8 (BinaryData::hullbreach_json, BinaryData::hullbreach_jsonSize));

    const auto kits = listKits();
    for (int i = 0; i < kits.size(); ++i)
    {
        const auto& k = kits.getReference (i);
        const bool builtIn = k.builtIn >= 0;
        if (json)
        {
            auto* o = new juce::DynamicObject();
            o->setProperty ("position", i + 1);
            o->setProperty ("name", k.name);
            o->setProperty ("folder", builtIn ? juce::var() : juce::var (k.folder.getFullPathName()));
            o->setProperty ("builtIn", builtIn);
            o->setProperty ("factory", k.factory);
            write (oneLine (juce::var (o)) + "\n");
        }
        else
        {
            write (juce::String (i + 1) + ". " + shown (k.name) + "  "
                   + (builtIn ? juce::String ("(built-in)") : shown (k.folder.getFullPathName()))
                   + (k.factory ? "  [factory]" : "") + "\n");
        }
    }
    return 0;
}

int instances (const Args& args)
{
    bool json = false;
    if (const int status = jsonOption (args, kInstancesUsage, "instances", json); status >= 0)
        return status;

    auto files = sharedBase().getChildFile ("instances").findChildFiles (juce::File::findFiles, false, "*.json");
    files.sort();
    for (const auto& f : files)
    {
        const auto v = readJsonFile (f, kMaxRequestBytes);
        if (!v.isObject())
            continue; // a file being replaced, or not one of ours

        if (json)
        {
            write (oneLine (v) + "\n");
            continue;
        }

        auto text = [&v] (const char* key) { return shown (v.getProperty (key, {}).toString()); };
        auto quoted = [] (const juce::String& s) { return "\"" + s + "\""; };
        write (text ("id") + "  kit " + quoted (text ("kit"))
               + (text ("kit_id").isNotEmpty() ? " (" + text ("kit_id") + ")" : "") + "  track "
               + quoted (text ("track")) + "  host " + text ("host") + "  request " + text ("request") + "\n");
    }
    return 0;
}

int load (const Args& args)
{
    juce::String folderArg, instance;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        if (a == "--help" || a == "-h")
        {
            std::fputs (kLoadUsage, stdout);
            return 0;
        }
        if (a == "--instance" && i + 1 < args.size())
            instance = juce::String::fromUTF8 (args[++i].c_str());
        else if (a.rfind ("--instance=", 0) == 0)
            instance = juce::String::fromUTF8 (a.substr (11).c_str());
        else if (!a.empty() && a[0] != '-' && folderArg.isEmpty())
            folderArg = juce::String::fromUTF8 (a.c_str());
        else
        {
            std::fprintf (stderr, "vortaki load: unexpected argument '%s'\n%s", a.c_str(), kLoadUsage);
            return 2;
        }
    }

    if (folderArg.isEmpty())
    {
        std::fprintf (stderr, "vortaki load: no kit folder given\n%s", kLoadUsage);
        return 2;
    }
    if (instance.isNotEmpty() && !isInstanceId (instance))
    {
        std::fprintf (stderr, "vortaki load: '%s' is not an instance id\n%s", instance.toRawUTF8(), kLoadUsage);
        return 2;
    }

    const auto base = sharedBase();
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (folderArg);
    // The instances decide on the real path; so does the request's writer, not to ask in vain.
    if (!VortakiProcessor::isRequestable (realPath (folder.getFullPathName().toStdString())))
    {
        std::fprintf (stderr, "vortaki load: %s is not a kit folder inside %s\n", folder.getFullPathName().toRawUTF8(),
                      base.getFullPathName().toRawUTF8());
        return 1;
    }

    const auto requests = base.getChildFile ("requests");
    const auto target = requests.getChildFile ((instance.isEmpty() ? juce::String ("all") : instance) + ".json");

    const auto seq = (juce::int64) std::chrono::duration_cast<std::chrono::nanoseconds> (
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    auto* request = new juce::DynamicObject();
    request->setProperty ("load", folder.getFullPathName());
    request->setProperty ("seq", seq);

    // Written aside under a name of its own and renamed over the old request in one step, so that an
    // instance never reads half a file and writers running at once never share a temporary file.
    // Another writer may create the folder at the same moment: what counts is that it is there.
    if ((!requests.createDirectory() && !requests.isDirectory())
        || !replaceFileAtomically (target, juce::JSON::toString (juce::var (request))))
    {
        std::fprintf (stderr, "vortaki load: cannot write %s\n", target.getFullPathName().toRawUTF8());
        return 1;
    }

    write ("asked " + (instance.isEmpty() ? juce::String ("every instance") : "instance " + instance) + " to load "
           + folder.getFullPathName() + "\n");
    return 0;
}

} // namespace vk::cli
