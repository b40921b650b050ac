// drumkit.xml into the import model. Hydrogen chooses a layer of an instrument component by velocity (each
// layer covers min to max), or among the layers covering the velocity in turn or at random; an instrument's
// components all sound at once. The pads get those layers as files and the components as layers.
#include "HydrogenKit.h"

#include "SafeFile.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace vk
{
namespace
{

// The deepest element nesting of `text` as an XML parser sees it, or -1 at a declaration the import refuses,
// or -2 at a processing instruction after the first element began: JUCE 7.0.5's reader loops for ever on one
// followed by text inside an element, and no drumkit.xml has one there.
int xmlDepth (const juce::String& text, int limit)
{
    const auto s = text.toStdString();
    int depth = 0;
    bool inElements = false;
    const auto skipTo = [&s] (size_t from, const char* end)
    {
        const auto at = s.find (end, from);
        return at == std::string::npos ? s.size() : at + std::char_traits<char>::length (end);
    };
    for (size_t i = 0; i < s.size();)
    {
        if (s[i] != '<')
        {
            ++i;
            continue;
        }
        if (s.compare (i, 4, "<!--") == 0)
            i = skipTo (i + 4, "-->");
        else if (s.compare (i, 9, "<![CDATA[") == 0)
            i = skipTo (i + 9, "]]>");
        else if (s.compare (i, 2, "<?") == 0)
        {
            if (inElements)
                return -2;
            i = skipTo (i + 2, "?>");
        }
        else if (s.compare (i, 2, "<!") == 0)
            return -1; // <!DOCTYPE, <!ENTITY: no DTD is read
        else
        {
            inElements = true;
            const bool closing = i + 1 < s.size() && s[i + 1] == '/';
            char quote = 0;
            size_t j = i + 1;
            for (; j < s.size(); ++j)
            {
                if (quote != 0)
                    quote = s[j] == quote ? 0 : quote;
                else if (s[j] == '"' || s[j] == '\'')
                    quote = s[j];
                else if (s[j] == '>')
                    break;
            }
            const bool selfClosing = j < s.size() && j > i + 1 && s[j - 1] == '/';
            if (closing)
                depth = std::max (0, depth - 1);
            else if (!selfClosing && ++depth > limit)
                return depth;
            i = j + 1;
        }
    }
    return depth;
}

juce::String childText (const juce::XmlElement& e, const char* name, const juce::String& otherwise = {})
{
    if (const auto* child = e.getChildByName (name))
        return child->getAllSubText().trim();
    return otherwise;
}

double childNumber (const juce::XmlElement& e, const char* name, double otherwise)
{
    const auto text = childText (e, name);
    if (text.isEmpty())
        return otherwise;
    const double v = text.getDoubleValue();
    return std::isfinite (v) ? v : otherwise;
}

bool isSet (const juce::XmlElement& e, const char* name, bool otherwise)
{
    const auto text = childText (e, name);
    return text.isEmpty() ? otherwise : text.equalsIgnoreCase ("true") || text == "1";
}

struct Layer
{
    double low, high, gain, pitch;
    juce::String file;
};

} // namespace

std::unique_ptr<juce::XmlElement> parseBoundedXml (const juce::String& text, juce::String& error)
{
    // Only the declaration may be a processing instruction: JUCE's reader can loop for ever on one anywhere
    // else, and XML text may not hold a bare "<?" (it would be written "&lt;?").
    {
        const auto s = text.trimStart();
        const int declarationEnd = s.startsWith ("<?") ? s.indexOf ("?>") : 0;
        if (declarationEnd < 0 || s.indexOf (declarationEnd, "<?") >= 0)
        {
            error = "the XML holds a processing instruction among its elements, which is not read";
            return {};
        }
    }
    const int depth = xmlDepth (text, kMaxXmlDepth);
    if (depth == -2)
    {
        error = "the XML holds a processing instruction among its elements, which is not read";
        return {};
    }
    if (depth < 0)
    {
        error = "the XML declares a document type, which is not read";
        return {};
    }
    if (depth > kMaxXmlDepth)
    {
        error = "the XML is nested too deeply";
        return {};
    }
    // From text, never from a file: the parser then has no way to load anything the text names.
    juce::XmlDocument document (text);
    auto root = document.getDocumentElement();
    if (root == nullptr)
        error = "not valid XML: " + document.getLastParseError();
    return root;
}

bool readHydrogenKit (const juce::File& drumkitXml, ImportedKit& kit, juce::String& error)
{
    std::string bytes;
    const auto status = readRegularFile (drumkitXml.getFullPathName().toStdString(), kMaxDrumkitXmlBytes, bytes);
    if (status != FileRead::ok)
    {
        error = drumkitXml.getFileName() + ": " + juce::String (describe (status, kMaxDrumkitXmlBytes));
        return false;
    }
    if (!isUtf8Text (bytes.data(), bytes.size()))
    {
        error = drumkitXml.getFileName() + ": not UTF-8 text";
        return false;
    }
    return readHydrogenKitText (juce::String::fromUTF8 (bytes.data(), (int) bytes.size()),
                                drumkitXml.getParentDirectory(), kit, error);
}

bool readHydrogenKitText (const juce::String& text, const juce::File& folder, ImportedKit& kit, juce::String& error)
{
    const auto root = parseBoundedXml (text, error);
    if (root == nullptr)
        return false;
    if (!root->hasTagName ("drumkit_info"))
    {
        error = "not a Hydrogen drumkit (no drumkit_info)";
        return false;
    }

    kit.name = childText (*root, "name", "Hydrogen kit").toStdString();
    kit.id = "hydrogen-" + kit.name;
    if (const auto author = childText (*root, "author"); author.isNotEmpty())
        kit.description = ("From the Hydrogen drumkit by " + author).toStdString();
    const auto kitRoot = realPath (folder.getFullPathName().toStdString());

    std::map<juce::String, double> componentVolume;
    if (const auto* list = root->getChildByName ("componentList"))
        for (const auto* c : list->getChildWithTagNameIterator ("drumkitComponent"))
            componentVolume[childText (*c, "id")] = childNumber (*c, "volume", 1.0);

    const auto* instruments = root->getChildByName ("instrumentList");
    if (instruments == nullptr)
    {
        error = "not a Hydrogen drumkit (no instrumentList)";
        return false;
    }

    int position = 0;
    for (const auto* in : instruments->getChildWithTagNameIterator ("instrument"))
    {
        ImportedPad pad;
        pad.position = position++;
        pad.name = childText (*in, "name", "Instrument " + juce::String (pad.position + 1)).toStdString();
        const auto where = "instrument \"" + pad.name + "\"";
        const auto note = childText (*in, "midiOutNote");
        pad.note =
            note.containsOnly ("0123456789") && note.isNotEmpty() && note.length() <= 3 ? note.getIntValue() : -1;
        pad.level = childNumber (*in, "volume", 1.0) * childNumber (*in, "gain", 1.0);
        if (in->getChildByName ("pan") != nullptr)
            pad.pan = childNumber (*in, "pan", 0.0);
        else
            pad.pan = childNumber (*in, "pan_R", 1.0) - childNumber (*in, "pan_L", 1.0);
        // Hydrogen's default pan law keeps the nearer channel at full level and lowers the other in a straight
        // line; Vortaki's is constant power. The pan and level that give both channels Hydrogen's gains:
        const double pan = std::clamp (pad.pan, -1.0, 1.0);
        const double left = pan <= 0 ? 1.0 : 1.0 - pan, right = pan >= 0 ? 1.0 : 1.0 + pan;
        pad.pan = std::atan2 (right, left) * 4.0 / juce::MathConstants<double>::pi - 1.0;
        pad.level *= std::sqrt ((left * left + right * right) / 2.0);
        pad.vary = childNumber (*in, "randomPitchFactor", 0.0);
        pad.velocity = isSet (*in, "applyVelocity", true) ? 1.0 : 0.0;
        const int mute = (int) std::clamp (childNumber (*in, "muteGroup", -1), -1.0, 1e6);
        pad.choke = mute >= 0 ? mute + 1 : 0;
        const double pitchOffset = childNumber (*in, "pitchOffset", 0.0);

        if (isSet (*in, "filterActive", false))
            kit.notes.push_back (where + ": its filter not carried over");
        if (childNumber (*in, "Attack", 0) > 0 || childNumber (*in, "Decay", 0) > 0
            || childNumber (*in, "Sustain", 1) < 1 || childNumber (*in, "Release", 1000) != 1000)
            kit.notes.push_back (where + ": its ADSR envelope (attack, decay, sustain, release) not carried over");
        for (const char* fx : { "FX1Level", "FX2Level", "FX3Level", "FX4Level" })
            if (childNumber (*in, fx, 0) > 0)
            {
                kit.notes.push_back (where + ": its FX sends not carried over");
                break;
            }
        if (childNumber (*in, "isHihat", -1) >= 0 || childNumber (*in, "lower_cc", 0) > 0
            || childNumber (*in, "higher_cc", 127) < 127)
            kit.notes.push_back (where + ": its hi-hat pedal range not carried over");
        const auto algorithm = childText (*in, "sampleSelectionAlgo", "VELOCITY");

        // Components (Hydrogen 0.9.7 on), or the layers directly in the instrument (older kits).
        std::vector<const juce::XmlElement*> components;
        for (const auto* c : in->getChildWithTagNameIterator ("instrumentComponent"))
            components.push_back (c);
        if (components.empty())
            components.push_back (in);

        int componentIndex = 0;
        for (const auto* c : components)
        {
            ++componentIndex;
            std::vector<Layer> layers;
            for (const auto* l : c->getChildWithTagNameIterator ("layer"))
            {
                // A gain and a transposition from a stranger's file, within what a kit can play: 24 dB of gain
                // at most, and four octaves either way, as an SFZ kit's tuning is held.
                Layer layer{ std::clamp (childNumber (*l, "min", 0.0), 0.0, 1.0),
                             std::clamp (childNumber (*l, "max", 1.0), 0.0, 1.0),
                             std::clamp (childNumber (*l, "gain", 1.0), 0.0, 16.0),
                             std::clamp (childNumber (*l, "pitch", 0.0) + pitchOffset, -48.0, 48.0),
                             childText (*l, "filename") };
                if (layer.file.isEmpty())
                    continue;
                if (layer.low > layer.high)
                    std::swap (layer.low, layer.high);
                layers.push_back (layer);
            }
            if (layers.empty())
                continue;
            if (componentIndex > 4)
            {
                kit.notes.push_back (where + ": component " + std::to_string (componentIndex)
                                     + " not carried over (a pad has at most 4 layers)");
                continue;
            }

            ImportedLayer out;
            const auto id = childText (*c, "component_id");
            out.level = c == in
                            ? 1.0
                            : childNumber (*c, "gain", 1.0) * (componentVolume.count (id) ? componentVolume[id] : 1.0);

            // Hydrogen's velocity choice plays the first layer covering the velocity; round robin and random
            // choose among all that cover it, which become files of one velocity here.
            std::stable_sort (layers.begin(), layers.end(),
                              [] (const Layer& a, const Layer& b)
                              { return a.low != b.low ? a.low < b.low : a.high < b.high; });
            std::vector<std::vector<const Layer*>> groups;
            std::vector<std::pair<double, double>> ranges;
            const bool together = algorithm != "VELOCITY";
            for (const auto& layer : layers)
            {
                if (together && !ranges.empty() && std::abs (ranges.back().first - layer.low) < 1e-6
                    && std::abs (ranges.back().second - layer.high) < 1e-6)
                {
                    groups.back().push_back (&layer);
                    continue;
                }
                groups.push_back ({ &layer });
                ranges.emplace_back (layer.low, layer.high);
            }
            const auto points = velocityPoints (ranges);
            for (size_t g = 0; g < groups.size(); ++g)
                for (const double velocity : points[g])
                    for (const auto* layer : groups[g])
                    {
                        const auto name = layer->file.toStdString();
                        const auto resolved = realPath (kitRoot + "/" + name);
                        if (resolved.empty() || kitRoot.empty() || !isBelow (resolved, kitRoot))
                        {
                            if (velocity == points[g].front())
                                kit.notes.push_back ("sample \"" + name + "\": "
                                                     + (resolved.empty() ? "cannot open" : "outside the kit's folder")
                                                     + ", left out");
                            continue;
                        }
                        out.files.push_back ({ resolved, name, velocity, layer->pitch, layer->gain });
                    }
            if (!out.files.empty())
                pad.layers.push_back (std::move (out));
        }
        kit.pads.push_back (std::move (pad));
    }
    if (kit.pads.empty())
    {
        error = "the Hydrogen drumkit has no instruments";
        return false;
    }
    return true;
}

} // namespace vk
