// vortaki list, instances and load: the kit library and the running instances, seen from outside.
#include "BinaryData.h"
#include "Commands.h"
#include "Instances.h"
#include "JsonText.h"
#include "Kit.h"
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
                              "Lists the running instances of the instrument, from their instance files. A file not\n"
                              "rewritten for 10 seconds belongs to an instance that has ended and is left out.\n"
                              "\n"
                              "  --json   one JSON object per instance per line\n";

const char* kLoadUsage =
    "usage: vortaki load KIT [--instance ID] [--wait S | --no-wait]\n"
    "\n"
    "Asks every running instance (or the one with this ID) to load a kit, then waits until they have.\n"
    "KIT is a kit folder inside the library's shared folder, or the name or id of such a kit as\n"
    "'vortaki list' shows it, or 'builtin' for the built-in kit. A kit with problems is refused, its\n"
    "problems printed as 'vortaki check' does.\n"
    "\n"
    "  --instance ID  only the running instance with this id, or the start of it (see 'vortaki instances')\n"
    "  --wait S       wait at most S seconds for the instances to load it (default 5)\n"
    "  --no-wait      write the request and return at once\n"
    "\n"
    "Exit status 1 when the kit is refused or some instance did not load it.\n";

void write (const juce::String& text) { std::cout << text.toStdString(); }

// Text taken from a file or a folder name, escaped for the terminal.
juce::String shown (const juce::String& text)
{
    return juce::String::fromUTF8 (printable (text.toStdString()).c_str());
}

// One line of compact JSON.
juce::String oneLine (const juce::var& v) { return toJson (v, true); }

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

// The instrument lists its built-in kit when the factory folder is empty; so does the tool.
void addBuiltInKit()
{
    if (builtIns().isEmpty())
        builtIns().add (juce::String::fromUTF8 (BinaryData::hullbreach_json, BinaryData::hullbreach_jsonSize));
}

// KIT as a path, else as the name or id of a kit of the listing. An empty File when there is none (or
// more than one), after saying so.
juce::File findKit (const juce::String& kit)
{
    const auto path = juce::File::getCurrentWorkingDirectory().getChildFile (kit);
    if (path.exists())
        return path.existsAsFile() && path.getFileName() == "kit.json" ? path.getParentDirectory() : path;

    addBuiltInKit();
    juce::Array<juce::File> found, foundIgnoringCase;
    bool builtIn = false;
    for (const auto& k : listKits())
    {
        if (k.builtIn >= 0)
        {
            builtIn = builtIn || k.name == kit;
            continue;
        }
        const auto id = readJsonFile (k.folder.getChildFile ("kit.json"), kMaxKitFileBytes).getProperty ("id", {});
        if (k.name == kit || (id.toString().isNotEmpty() && id.toString() == kit))
            found.addIfNotAlreadyThere (k.folder);
        if (k.name.equalsIgnoreCase (kit) || (id.toString().isNotEmpty() && id.toString().equalsIgnoreCase (kit)))
            foundIgnoringCase.addIfNotAlreadyThere (k.folder);
    }
    // "drift synth" for "Drift Synth": taken when it names one kit alone.
    if (found.isEmpty() && foundIgnoringCase.size() == 1)
        return foundIgnoringCase[0];

    if (found.size() == 1)
        return found[0];
    if (found.size() > 1)
    {
        std::fprintf (stderr, "vortaki load: more than one kit is named %s; give its folder:\n", kit.toRawUTF8());
        for (const auto& f : found)
            std::fprintf (stderr, "  %s\n", shown (f.getFullPathName()).toRawUTF8());
    }
    else if (builtIn)
        std::fprintf (stderr, "vortaki load: %s is the built-in kit: ask for it with 'vortaki load builtin'\n",
                      kit.toRawUTF8());
    else
        std::fprintf (stderr, "vortaki load: no kit folder and no kit of the library is named %s (see vortaki list)\n",
                      kit.toRawUTF8());
    return {};
}

// Waits until every asked instance's file carries the request and the kit, printing each as it does.
int waitForInstances (juce::StringArray pending, juce::int64 seq, const juce::String& name, const juce::String& id,
                      double seconds)
{
    const auto deadline = juce::Time::getCurrentTime() + juce::RelativeTime::seconds (seconds);
    juce::StringArray ended;
    for (;;)
    {
        for (int i = pending.size(); --i >= 0;)
        {
            const auto file = instanceFolder().getChildFile (pending[i] + ".json");
            if (!file.existsAsFile())
            {
                ended.add (pending[i]);
                pending.remove (i);
                continue;
            }
            const auto v = readJsonFile (file, kMaxRequestBytes);
            if (toInt64 (v.getProperty ("request", 0)) >= seq && v.getProperty ("kit", {}).toString() == name
                && v.getProperty ("kit_id", {}).toString() == id)
            {
                const auto track = shown (v.getProperty ("track", {}).toString());
                write ("instance " + pending[i] + (track.isNotEmpty() ? " (track \"" + track + "\")" : juce::String())
                       + " loaded \"" + shown (name) + "\"\n");
                pending.remove (i);
            }
        }
        if (pending.isEmpty() || juce::Time::getCurrentTime() > deadline)
            break;
        juce::Thread::sleep (50);
    }
    std::cout.flush();

    for (const auto& i : ended)
        std::fprintf (stderr, "vortaki load: instance %s ended before it loaded \"%s\"\n", i.toRawUTF8(),
                      shown (name).toRawUTF8());
    for (const auto& i : pending)
        std::fprintf (stderr, "vortaki load: instance %s did not load \"%s\" within %g s\n", i.toRawUTF8(),
                      shown (name).toRawUTF8(), seconds);
    return pending.isEmpty() && ended.isEmpty() ? 0 : 1;
}

} // namespace

int list (const Args& args)
{
    bool json = false;
    if (const int status = jsonOption (args, kListUsage, "list", json); status >= 0)
        return status;

    addBuiltInKit();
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
            // The kit's credits where it gives them, read from its text (the listing keeps only what it
            // orders by).
            const auto kit = builtIn ? parseJson (builtIns()[k.builtIn])
                                     : readJsonFile (k.folder.getChildFile ("kit.json"), kMaxKitFileBytes);
            for (const char* key : { "author", "license", "url" })
                if (const auto value = kit.getProperty (key, {}); value.isString() && value.toString().isNotEmpty())
                    o->setProperty (key, value);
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

    const auto running = readInstances();
    for (const auto& v : running.live)
    {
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
    std::cout.flush();

    if (running.stale > 0)
        std::fprintf (stderr,
                      "vortaki instances: left out %d instance file%s not rewritten for %d seconds "
                      "(instances that ended without removing them)\n",
                      running.stale, running.stale == 1 ? "" : "s", kStaleInstanceSeconds);
    if (running.live.isEmpty())
        std::fprintf (stderr, "vortaki instances: no running instances\n");
    return 0;
}

int load (const Args& args)
{
    juce::String kitArg, instance;
    double waitSeconds = 5.0;
    bool wait = true;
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
        else if (a == "--no-wait")
            wait = false;
        else if (a == "--wait" && i + 1 < args.size())
        {
            const auto text = juce::String (args[++i]).trim();
            waitSeconds = text.getDoubleValue();
            if (text.isEmpty() || !text.containsOnly ("0123456789.") || waitSeconds <= 0.0 || waitSeconds > 600.0)
            {
                std::fprintf (stderr, "vortaki load: --wait wants seconds above 0 and at most 600, not '%s'\n%s",
                              args[i].c_str(), kLoadUsage);
                return 2;
            }
        }
        else if (!a.empty() && a[0] != '-' && kitArg.isEmpty())
            kitArg = juce::String::fromUTF8 (a.c_str());
        else
        {
            std::fprintf (stderr, "vortaki load: unexpected argument '%s'\n%s", a.c_str(), kLoadUsage);
            return 2;
        }
    }

    if (kitArg.isEmpty())
    {
        std::fprintf (stderr, "vortaki load: no kit given\n%s", kLoadUsage);
        return 2;
    }
    if (instance.isNotEmpty() && !isInstanceId (instance))
    {
        std::fprintf (stderr, "vortaki load: '%s' is not an instance id\n%s", instance.toRawUTF8(), kLoadUsage);
        return 2;
    }

    const auto base = sharedBase();
    // "builtin" sends the instances back to the kit they all carry; any other KIT is a folder of the library.
    const bool builtIn = kitArg == "builtin";
    const auto folder = builtIn ? juce::File() : findKit (kitArg);
    if (!builtIn && folder == juce::File())
        return 1; // findKit has said why
    // The instances decide on the real path; so does the request's writer, not to ask in vain.
    if (!builtIn && !VortakiProcessor::isRequestable (realPath (folder.getFullPathName().toStdString())))
    {
        std::fprintf (stderr, "vortaki load: %s is not a kit folder inside %s\n",
                      shown (folder.getFullPathName()).toRawUTF8(), base.getFullPathName().toRawUTF8());
        return 1;
    }
    const auto loadText = builtIn ? juce::String ("builtin") : folder.getFullPathName();

    // An instance keeps its kit when the new one fails to load and says why only on its host's error
    // stream, so the kit is checked here first.
    const auto checked = checkKit (builtIn ? std::string ("builtin") : folder.getFullPathName().toStdString());
    if (!checked.ok)
    {
        std::cerr << printable (loadText.toStdString()) << ": " << counted (checked.errors.size(), "problem") << "\n";
        for (const auto& e : checked.errors)
            std::cerr << printable (e) << "\n";
        return 1;
    }
    const auto kitName = juce::String::fromUTF8 (checked.kit.name.c_str());
    const auto kitId = juce::String::fromUTF8 (checked.kit.id.c_str());

    // The instances asked, as their files show them now; a request for an id nobody has would lie unread.
    juce::StringArray asked;
    for (const auto& v : readInstances().live)
    {
        const auto id = v.getProperty ("id", {}).toString();
        // The whole id, or its start as the screen's title menu shows it.
        if (isInstanceId (id) && (instance.isEmpty() || id.startsWithIgnoreCase (instance)))
            asked.addIfNotAlreadyThere (id);
    }
    if (instance.isNotEmpty())
    {
        if (asked.isEmpty())
        {
            std::fprintf (stderr, "vortaki load: no running instance has the id %s (see vortaki instances)\n",
                          instance.toRawUTF8());
            return 1;
        }
        if (asked.size() > 1 && !asked.contains (instance, true))
        {
            std::fprintf (stderr, "vortaki load: the ids of %d running instances begin with %s; give more of it\n",
                          asked.size(), instance.toRawUTF8());
            return 1;
        }
        instance = asked.contains (instance, true) ? asked[asked.indexOf (instance, true)] : asked[0];
    }

    const auto requests = base.getChildFile ("requests");
    const auto target = requests.getChildFile ((instance.isEmpty() ? juce::String ("all") : instance) + ".json");

    const auto seq = (juce::int64) std::chrono::duration_cast<std::chrono::nanoseconds> (
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    auto* request = new juce::DynamicObject();
    request->setProperty ("load", loadText);
    request->setProperty ("seq", seq);

    // Written aside under a name of its own and renamed over the old request in one step, so that an
    // instance never reads half a file and writers running at once never share a temporary file.
    // Another writer may create the folder at the same moment: what counts is that it is there.
    if ((!requests.createDirectory() && !requests.isDirectory())
        || !replaceFileAtomically (target, toJson (juce::var (request))))
    {
        std::fprintf (stderr, "vortaki load: cannot write %s\n", target.getFullPathName().toRawUTF8());
        return 1;
    }

    if (!wait)
    {
        write ("asked " + (instance.isEmpty() ? juce::String ("every instance") : "instance " + instance) + " to load "
               + loadText + "\n");
        return 0;
    }
    if (asked.isEmpty())
    {
        std::fprintf (stderr,
                      "vortaki load: no running instance loaded %s; an instance that starts within 15 seconds "
                      "still takes the request\n",
                      shown (loadText).toRawUTF8());
        return 1;
    }
    return waitForInstances (asked, seq, kitName, kitId, waitSeconds);
}

} // namespace vk::cli
