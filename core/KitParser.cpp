// kit.json text to vk::Kit, validating everything and reporting every problem in one run.
#include "Kit.h"
#include "Printable.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <new>
#include <set>
#include <string_view>

namespace vk
{
namespace
{

// File order is kept so that unknown keys are reported in the order the author wrote them.
using Json = nlohmann::ordered_json;
using Keys = std::initializer_list<std::string_view>;

std::string fixed (double v)
{
    // The largest double prints 309 digits before the point; with a sign, the point and six
    // decimals that is 317 characters and a terminator, so any finite value fits.
    char buffer[512];
    std::snprintf (buffer, sizeof (buffer), "%f", v);
    return buffer;
}

// The index is the zero-based JSON position: "pads" and 1 give "pads[1]".
std::string indexed (const std::string& path, size_t i) { return path + "[" + std::to_string (i) + "]"; }

// The match is exact and case-sensitive. The returned position carries meaning for the callers: it
// becomes a source type, a noise colour or, plus one, a filter type, so reordering a name table
// changes what a kit text means.
template <typename Names>
int indexOf (const Names& names, const std::string& text)
{
    int i = 0;
    for (std::string_view n : names)
    {
        if (n == text)
            return i;
        ++i;
    }
    return -1;
}

// The names of kSources, and the list a message gives of them.
constexpr auto kSourceNames = []
{
    // Names are copied in kSources order, so the index that choice() finds here can be stored
    // directly as Layer::source.
    std::array<std::string_view, kNumSources> names{};
    for (int s = 0; s < kNumSources; ++s)
        names[(size_t) s] = kSources[s].name;
    return names;
}();
const std::string kSourceList = []
{
    std::string list;
    for (auto name : kSourceNames)
        list += (list.empty() ? "" : ", ") + std::string (name);
    return list;
}();
// This table serves two checks: parseKit reports any root key not in it as unknown, and
// RepeatedKeys uses it to decide whether a repeated key's path starts with "kit". A new root
// member has to be added here as well as read in parseKit.
constexpr std::string_view kRootKeys[] = { "vortaki", "id",  "name",           "description",    "prompt", "author",
                                           "license", "url", kLevelMembers[0], kLevelMembers[1], "pads" };
constexpr std::string_view kColorNames[] = { "white", "pink" };
constexpr std::string_view kFilterNames[] = { "lp", "hp", "bp" }; // filter types 1, 2, 3

// A sample path must stay inside the kit's folder whatever the platform makes of it.
bool isInsideFolder (const std::string& file)
{
    // The explicit length 3 keeps the NUL in the search set; built from the literal alone, the
    // view would end before it. Backslash and colon are refused on every platform because only
    // some of them treat these as a separator or a drive mark, so the path checks below would not
    // notice them elsewhere.
    if (file.empty() || file.find_first_of (std::string_view ("\\:\0", 3)) != std::string::npos)
        return false;

    const std::filesystem::path p (file);
    if (p.has_root_name() || p.has_root_directory())
        return false;

    // Whole path elements are compared, so "a..b.wav" passes while "x/../y.wav" is refused, even
    // though the latter would end up inside the folder.
    for (const auto& element : p)
        if (element == "..")
            return false;

    return true;
}

// Walks the JSON tree downwards, pad to layer to source, with each method given a value, its path
// for messages and the struct to fill. A problem is appended to errors and reading goes on, so one
// run collects many. A field that is absent or refused leaves its output as it was, which is how
// defaults survive. Both members are references into the caller's result, so a Reader must not
// outlive it.
struct Reader
{
    std::vector<std::string>& errors;
    std::vector<SampleSlot>& samples;

    void error (const std::string& path, const std::string& message) { errors.push_back (path + ": " + message); }

    // A braced list cannot be deduced as a template argument, so this wrapper names the type, and
    // callers can write the keys in place.
    void onlyKeys (const Json& object, const std::string& path, Keys keys) { onlyKeysOf (object, path, keys); }

    template <typename Names>
    void onlyKeysOf (const Json& object, const std::string& path, const Names& keys)
    {
        for (const auto& item : object.items())
        {
            bool known = false;
            for (auto k : keys)
                known = known || k == item.key();
            if (!known)
                error (path + "." + item.key(), "unknown field");
        }
    }

    // Both limits are inclusive, and an absent key is not an error. A number written as 3.0 is
    // stored by the JSON library as floating point and is refused, although its value is whole.
    void integer (const Json& object, const std::string& path, const char* key, int& out, int min, int max)
    {
        const auto it = object.find (key);
        if (it == object.end())
            return;

        const std::string where = path + "." + key;
        if (!it->is_number_integer())
        {
            error (where, "expected a whole number");
            return;
        }

        // The library stores non-negative integers as unsigned. Without this step
        // 18446744073709551615 would convert to -1 below, and the message would show a number the
        // author never wrote.
        if (it->is_number_unsigned() && it->get<std::uint64_t>() > (std::uint64_t) INT64_MAX)
        {
            error (where, std::to_string (it->get<std::uint64_t>()) + " is outside " + std::to_string (min) + " to "
                              + std::to_string (max));
            return;
        }

        const auto value = it->get<std::int64_t>();
        if (value < min || value > max)
        {
            error (where,
                   std::to_string (value) + " is outside " + std::to_string (min) + " to " + std::to_string (max));
            return;
        }
        // The cast cannot lose anything, since the value now lies between two ints.
        out = (int) value;
    }

    // Accepts whole numbers as well as fractions. The range is checked on the double, before the
    // narrowing to float, and both limits are inclusive.
    void num (const Json& object, const std::string& path, const char* key, float& out, double min, double max)
    {
        const auto it = object.find (key);
        if (it == object.end())
            return;

        const std::string where = path + "." + key;
        if (!it->is_number())
        {
            error (where, "expected a number");
            return;
        }

        const double value = it->get<double>();
        // Written as a negated "inside" test so that a NaN, which fails both comparisons, would be
        // refused too.
        if (!(value >= min && value <= max))
        {
            error (where, fixed (value) + " is outside " + fixed (min) + " to " + fixed (max));
            return;
        }
        out = (float) value;
    }

    // Reads a string naming one of `names`; returns its index, or -1 after recording why not.
    template <typename Names>
    int choice (const Json& object, const std::string& path, const char* key, const Names& names, const char* list)
    {
        // Indexing a const object with a key it lacks is undefined in the JSON library, so callers
        // check contains() before calling this.
        const auto& value = object[key];
        const std::string where = path + "." + key;
        if (!value.is_string())
        {
            error (where, "expected a string");
            return -1;
        }

        const auto text = value.get<std::string>();
        const int i = indexOf (names, text);
        if (i < 0)
            error (where, "unknown \"" + text + "\" (expected " + list + ")");
        return i;
    }

    // An array of 1 to `max` entries, or nullptr after recording `message`.
    const Json* list (const Json& value, const std::string& path, size_t max, const char* message)
    {
        if (value.is_array() && !value.empty() && value.size() <= max)
            return &value;
        error (path, message);
        return nullptr;
    }

    void modes (const Json& source, const std::string& sp, Layer& out)
    {
        // The limit keeps k within the range of out.modes in the loop below. The message spells
        // its number out, so it has to be changed together with kMaxModes; the other list messages
        // work the same way.
        const auto* modes = list (source["modes"], sp + ".modes", kMaxModes, "expected a list of 1 to 8 modes");
        if (modes == nullptr)
            return;

        out.modeCount = (int) modes->size();
        for (size_t k = 0; k < modes->size(); ++k)
        {
            const auto& m = (*modes)[k];
            const auto mp = indexed (sp + ".modes", k);
            if (!m.is_object())
            {
                error (mp, "expected an object");
                continue;
            }
            onlyKeys (m, mp, { "ratio", "decay", "gain" });
            num (m, mp, "ratio", out.modes[k].ratio, 0.01, 64);
            num (m, mp, "decay", out.modes[k].decay, 0.001, 20);
            num (m, mp, "gain", out.modes[k].gain, 0, 4);
        }
    }

    // All layers of a kit share one flat samples list, and a layer keeps only where its run starts
    // and how long it is. If the first such layer has 2 files and the next has 3, the second gets
    // firstSlot 2 and slotCount 3, covering slots 2 to 4. The run stays contiguous because a
    // layer's files are appended in one go.
    void files (const Json& source, const std::string& sp, Layer& out)
    {
        const auto* files = list (source["files"], sp + ".files", kMaxFiles, "expected a list of 1 to 16 files");
        if (files == nullptr)
            return;

        out.firstSlot = (int) samples.size();
        out.slotCount = (int) files->size();
        for (size_t k = 0; k < files->size(); ++k)
        {
            const auto& f = (*files)[k];
            const auto fp = indexed (sp + ".files", k);
            // The slot is added before the entry is checked, so slotCount still matches the slots
            // when an entry is bad. The reference holds for this pass only, as the next
            // emplace_back may move the list.
            auto& slot = samples.emplace_back();
            if (!f.is_object())
            {
                error (fp, "expected an object");
                continue;
            }

            const auto file = f.find ("file");
            if (file == f.end() || !file->is_string())
            {
                error (fp + ".file", "missing");
            }
            else
            {
                slot.file = file->get<std::string>();
                if (!isInsideFolder (slot.file))
                    error (fp + ".file", "must be a path inside the kit's folder");
                // The comparison is case-sensitive, so "kick.WAV" is refused. This test is
                // separate from the folder test, and a path such as "/kick.mp3" gets both
                // messages.
                if (std::filesystem::path (slot.file).extension() != ".wav")
                    error (fp + ".file", "must be a .wav file");
            }
            num (f, fp, "velocity", slot.velocity, 0, 1);
        }
    }

    // The type is read first because the demands for modes and files further down depend on
    // out.source. With a missing or unknown type, out.source keeps its earlier value and those
    // checks run against that.
    void source (const Json& source, const std::string& sp, Layer& out)
    {
        onlyKeys (source, sp, { "type", "color", "modes", "ratio", "index", "index_decay", "files" });

        if (!source.contains ("type"))
            error (sp + ".type", "missing");
        else if (const int type = choice (source, sp, "type", kSourceNames, kSourceList.c_str()); type >= 0)
            out.source = type;

        if (source.contains ("color"))
            if (const int color = choice (source, sp, "color", kColorNames, "white, pink"); color >= 0)
                out.noiseColor = color;

        num (source, sp, "ratio", out.fmRatio, 0.01, 32);
        num (source, sp, "index", out.fmIndex, 0, 50);
        num (source, sp, "index_decay", out.fmIndexDecay, 0.001, 10);

        // A list that is present is read and checked whatever the source type; only its absence
        // depends on the type.
        if (source.contains ("modes"))
            modes (source, sp, out);
        else if (out.source == sourceModal)
            error (sp + ".modes", "a modal source needs a list of modes");

        if (source.contains ("files"))
            files (source, sp, out);
        else if (readsFiles (out.source))
            error (sp + ".files", "a sample source needs a list of files");
    }

    // A present sub-object of a layer, or nullptr after recording that it is not an object.
    const Json* section (const Json& layer, const std::string& path, const char* key, Keys keys)
    {
        // The pointer returned at the end refers into the parsed tree, so it is good only while
        // that tree lives. An absent section gives nullptr without an error, since all sections
        // are optional.
        if (!layer.contains (key))
            return nullptr;
        const auto& value = layer[key];
        const auto where = path + "." + key;
        if (!value.is_object())
        {
            error (where, "expected an object");
            return nullptr;
        }
        onlyKeys (value, where, keys);
        return &value;
    }

    // The order of reading matters: source comes first and velocity last, because the velocity
    // checks look at the source, hasAmp and filterType that the earlier steps have set.
    void layer (const Json& object, const std::string& path, Layer& out)
    {
        if (!object.is_object())
        {
            error (path, "expected an object");
            return;
        }

        onlyKeys (object, path, { "source", "pitch", "amp", "filter", "drive", "level", "delay", "velocity" });

        if (!object.contains ("source"))
            error (path + ".source", "missing");
        else if (!object["source"].is_object())
            error (path + ".source", "expected an object");
        else
            source (object["source"], path + ".source", out);

        // A pitch section on a sample layer is reported here but still read below, so mistakes
        // inside it are reported in the same run.
        if (readsFiles (out.source))
        {
            if (object.contains ("pitch"))
                error (path + ".pitch", "a sample layer has no pitch envelope (use the pad's tune)");
            out.hasAmp = object.contains ("amp");
        }

        if (const auto* pitch = section (object, path, "pitch", { "start", "end", "time" }))
        {
            const auto pp = path + ".pitch";
            num (*pitch, pp, "start", out.pitchStart, 1, 20000);
            // Must stand between the two reads: a pitch with only a start then ends where it
            // starts. With "start": 200 and no "end", pitchEnd is 200 and the pitch does not move.
            out.pitchEnd = out.pitchStart;
            num (*pitch, pp, "end", out.pitchEnd, 1, 20000);
            num (*pitch, pp, "time", out.pitchTime, 0.0005, 10);
        }

        if (const auto* amp = section (object, path, "amp", { "attack", "hold", "decay", "repeats", "interval" }))
        {
            const auto ap = path + ".amp";
            num (*amp, ap, "attack", out.attack, 0, 2);
            num (*amp, ap, "hold", out.hold, 0, 2);
            num (*amp, ap, "decay", out.decay, 0.001, 20);
            integer (*amp, ap, "repeats", out.repeats, 1, 16);
            num (*amp, ap, "interval", out.interval, 0.001, 0.5);
        }

        if (const auto* filter = section (object, path, "filter", { "type", "cutoff", "q", "start", "time" }))
        {
            const auto fp = path + ".filter";
            if (!filter->contains ("type"))
                error (fp + ".type", "missing");
            else if (const int type = choice (*filter, fp, "type", kFilterNames, "lp, hp, bp"); type >= 0)
                out.filterType = type + 1;

            num (*filter, fp, "cutoff", out.cutoff, 10, 20000);
            num (*filter, fp, "q", out.q, 0.1, 20);
            // The same device as for pitch: without a "start", the filter begins at its cutoff. A
            // cutoff of 800 gives filterStart 800, so it has to follow the reading of cutoff.
            out.filterStart = out.cutoff;
            num (*filter, fp, "start", out.filterStart, 10, 20000);
            num (*filter, fp, "time", out.filterTime, 0, 10);
        }

        num (object, path, "drive", out.drive, 0, 1);
        num (object, path, "level", out.level, 0, 4);
        num (object, path, "delay", out.delay, 0, 2);

        if (const auto* velocity = section (object, path, "velocity", { "pitch", "decay", "cutoff", "drive" }))
        {
            const auto vp = path + ".velocity";
            num (*velocity, vp, "pitch", out.velPitch, -24, 24);
            num (*velocity, vp, "decay", out.velDecay, 0.25, 4);
            num (*velocity, vp, "cutoff", out.velCutoff, -4, 4);
            num (*velocity, vp, "drive", out.velDrive, -1, 1);
            // What a sample layer lacks, a velocity cannot change.
            if (readsFiles (out.source) && velocity->contains ("pitch"))
                error (vp + ".pitch", "a sample layer has no pitch envelope (use the pad's tune)");
            if (readsFiles (out.source) && !out.hasAmp && velocity->contains ("decay"))
                error (vp + ".decay", "a sample layer without amp has no decay to change (give it amp)");
            if (out.filterType == filterNone && velocity->contains ("cutoff"))
                error (vp + ".cutoff", "the layer has no filter to change (give it filter)");
        }
    }

    void pad (const Json& object, const std::string& path, Pad& out)
    {
        if (!object.is_object())
        {
            error (path, "expected an object");
            return;
        }

        onlyKeys (object, path, { "name", "note", "level", "pan", "choke", "vary", "vary_time", "velocity", "layers" });

        if (object.contains ("name"))
        {
            if (object["name"].is_string())
                out.name = object["name"].get<std::string>();
            else
                error (path + ".name", "expected a string");
        }

        integer (object, path, "note", out.note, 0, 127);
        num (object, path, "level", out.level, 0, 2);
        num (object, path, "pan", out.pan, -1, 1);
        integer (object, path, "choke", out.choke, 0, 8);
        num (object, path, "vary", out.vary, 0, 1);
        num (object, path, "vary_time", out.varyTime, 0, kMaxVaryTimeMs);
        num (object, path, "velocity", out.velocity, 0, 1);

        // A null value stands in for an absent "layers", so absence and a wrong type give the same
        // message. It has to be a named object: with a temporary, the conditional below would make
        // a copy, and the pointer list() returns would dangle after the statement.
        static const Json none;
        const auto lp = path + ".layers";
        const auto* layers = list (object.contains ("layers") ? object["layers"] : none, lp, kMaxLayers,
                                   "expected a list of 1 to 4 layers");
        if (layers == nullptr)
            return;

        out.layerCount = (int) layers->size();
        for (size_t j = 0; j < layers->size(); ++j)
            layer ((*layers)[j], indexed (lp, j), out.layers[j]);
    }
};

// The version key must be read first: a kit from a newer format reports nothing else.
bool isNewerFormat (const Json& root, std::vector<std::string>& errors)
{
    const auto it = root.find ("vortaki");
    if (it == root.end() || !it->is_number_integer())
        return false;

    // Kept as text so that signed and unsigned values share one test and one message with no
    // narrowing. A version of 2 gives "2" and counts as newer; -3 leaves the text empty, and
    // parseKit reports it as a bad version.
    std::string version;
    if (it->is_number_unsigned())
        version = std::to_string (it->get<std::uint64_t>());
    else if (it->get<std::int64_t>() > 1)
        version = std::to_string (it->get<std::int64_t>());

    if (version.empty() || version == "0" || version == "1")
        return false;

    // Assigning rather than appending drops the repeated keys already recorded while the text was
    // parsed.
    errors.assign ({ "this kit needs a newer Vortaki (kit format " + version
                     + "; this one reads up to 1): please update Vortaki" });
    return true;
}

// The JSON reader keeps one value of a key written twice; a kit author's typo would then pass unseen. This
// listens to the reader's events and names every repeated key by its place in the kit, in text order.
class RepeatedKeys
{
public:
    // The parser holds its own copy of this object, and the frames live in that copy; the findings
    // come out through the reference.
    explicit RepeatedKeys (std::vector<std::string>& errors)
        : errors (errors)
    {
    }

    // Returning true keeps each value in the parsed tree, so listening does not change the result.
    // The depth argument goes unused because frames tracks the nesting itself.
    bool operator() (int, Json::parse_event_t event, Json& parsed)
    {
        switch (event)
        {
            case Json::parse_event_t::object_start:
            case Json::parse_event_t::array_start:
                // Counted before the push, while the enclosing list is still the top frame;
                // afterwards the count would go to the new container.
                countElement();
                frames.push_back ({ event == Json::parse_event_t::object_start, {}, {}, 0 });
                break;
            case Json::parse_event_t::object_end:
            case Json::parse_event_t::array_end:
                if (!frames.empty())
                    frames.pop_back();
                break;
            case Json::parse_event_t::key:
                if (!frames.empty() && parsed.is_string())
                    onKey (parsed.get_ref<const std::string&>());
                break;
            case Json::parse_event_t::value:
                countElement();
                break;
        }
        return true;
    }

private:
    struct Frame
    {
        bool object;
        std::set<std::string> keys;
        std::string key; // the key being read, in an object
        size_t count;    // elements started so far, in a list
    };

    // Paths deeper than any kit key are already wrong for another reason; not naming their repeats keeps a
    // deeply nested hostile text linear.
    static constexpr size_t kMaxNamedDepth = 16;

    void countElement()
    {
        if (!frames.empty() && !frames.back().object)
            ++frames.back().count;
    }

    void onKey (const std::string& key)
    {
        auto& frame = frames.back();
        // Recorded before the early return, because a repeat found deeper down builds its path
        // from the current key of every enclosing object.
        frame.key = key;
        if (frames.size() > kMaxNamedDepth || frame.keys.insert (key).second)
            return;

        // Named as the other problems are: a root key Vortaki knows by itself, any other place below "kit".
        std::string path;
        const auto addKey = [&path] (const std::string& k)
        {
            if (!path.empty())
                path.push_back ('.');
            path.append (printable (k));
        };
        // Rebuilds the path from the outermost frame inwards. For "note" repeated in the second
        // pad, the frames give "pads", then "pads[1]" as the list has started 2 elements, then
        // "pads[1].note". A repeated root key that is not in kRootKeys, say "foo", becomes
        // "kit.foo".
        for (size_t i = 0; i < frames.size(); ++i)
        {
            const auto& k = i + 1 < frames.size() ? frames[i].key : key;
            if (i == 0 && !(frames[0].object && indexOf (kRootKeys, k) >= 0))
                path = "kit";
            if (frames[i].object)
                addKey (k);
            else
                path = indexed (path, frames[i].count - 1);
        }
        errors.push_back (path + ": written twice");
    }

    std::vector<std::string>& errors;
    std::vector<Frame> frames;
};

} // namespace

// Works in stages: the NUL check, the JSON parse with its listener for repeated keys, the format
// version, the root fields, then the pads. A failure in the first stages returns at once, because
// nothing after it could be read sensibly; from the root fields on, problems accumulate. A kit
// with errors is returned partly filled, so callers have to look at ok before using it.
ParseResult parseKit (const std::string& text)
{
    ParseResult result;
    auto& kit = result.kit;
    Reader reader{ result.errors, kit.samples };

    // The JSON reader takes a NUL byte for the end of the text; whatever follows one would pass unseen.
    if (const auto nul = text.find ('\0'); nul != std::string::npos)
    {
        result.errors.push_back ("not valid JSON: a NUL byte at byte " + std::to_string (nul + 1));
        return result;
    }

    Json root;
    try
    {
        root = Json::parse (text, RepeatedKeys (result.errors));
    }
    catch (const Json::exception& e)
    {
        // The reader's message quotes the bytes it stopped at, which need not be UTF-8. A text that is not JSON
        // has that one problem, whatever repeats came before it.
        result.errors.clear();
        result.errors.push_back ("not valid JSON: " + printable (e.what()));
        return result;
    }
    catch (const std::bad_alloc&)
    {
        result.errors.assign ({ "not enough memory to read the kit" });
        return result;
    }

    try
    {
        if (!root.is_object())
        {
            reader.error ("kit", "expected an object");
            return result;
        }

        if (isNewerFormat (root, result.errors))
            return result;

        reader.onlyKeysOf (root, "kit", kRootKeys);

        const auto version = root.find ("vortaki");
        // The type test comes before the read of the number. Newer formats have already returned,
        // so what fails here is a version that is absent, not an integer, or below 1.
        if (version == root.end() || !version->is_number_integer() || version->get<std::int64_t>() < 1)
            reader.error ("vortaki", "expected 1 (the kit format version)");

        if (root.contains ("name") && root["name"].is_string())
            kit.name = root["name"].get<std::string>();

        // Each key is paired with a pointer to its field, so the loop writes into kit although the
        // pairs themselves are copies.
        for (auto [key, out] : { std::pair{ "id", &kit.id }, std::pair{ "description", &kit.description },
                                 std::pair{ "prompt", &kit.prompt }, std::pair{ "author", &kit.author },
                                 std::pair{ "license", &kit.license }, std::pair{ "url", &kit.url } })
        {
            // root is not const, and indexing it with an absent key would insert a null member, so
            // presence is tested first.
            if (!root.contains (key))
                continue;
            if (root[key].is_string())
                *out = root[key].get<std::string>();
            else
                reader.error (key, "expected a string");
        }

        if (const int member = levelMember ([&root] (std::string_view key) { return root.contains (key); });
            member >= 0)
        {
            const auto levelKey = std::string (kLevelMembers[member]);
            const auto& level = root[levelKey];
            // Signed and unsigned integers are tested apart so that neither is converted before
            // its range is known. A 7 in the text arrives as unsigned; -1 and 7.0 both end in the
            // error.
            if (level.is_number_integer() && !level.is_number_unsigned() && level.get<std::int64_t>() >= 0
                && level.get<std::int64_t>() <= 10)
                kit.vortLevel = (int) level.get<std::int64_t>();
            else if (level.is_number_unsigned() && level.get<std::uint64_t>() <= 10)
                kit.vortLevel = (int) level.get<std::uint64_t>();
            else
                reader.error (levelKey, "expected a whole number from 0 to 10");
        }

        static const Json none;
        if (const auto* pads = reader.list (root.contains ("pads") ? root["pads"] : none, "pads", kMaxPads,
                                            "expected a list of 1 to 8 pads"))
        {
            kit.padCount = (int) pads->size();
            for (size_t i = 0; i < pads->size(); ++i)
                reader.pad ((*pads)[i], indexed ("pads", i), kit.pads[i]);

            // Compares every pair of pads once and reports the clash at the later one: notes of 36
            // in pads 0 and 2 give "pads[2].note: note 36 is also pads[0]'s". Three equal notes
            // give three messages. A pad with no note of its own takes part with its default.
            for (int j = 1; j < kit.padCount; ++j)
                for (int i = 0; i < j; ++i)
                    if (kit.pads[i].note == kit.pads[j].note)
                        reader.error (indexed ("pads", (size_t) j) + ".note",
                                      "note " + std::to_string (kit.pads[j].note) + " is also pads["
                                          + std::to_string (i) + "]'s");
        }
    }
    catch (const std::exception& e)
    {
        // Not expected to happen; a parser that never throws reports it instead.
        result.errors.push_back (std::string ("not valid JSON: ") + e.what());
    }

    // Repeated keys found during the parse count here too, so a kit with a key written twice is
    // refused even when all its values are valid.
    result.ok = result.errors.empty();
    return result;
}

} // namespace vk
