/*
 * Converts a display area, a window size or the stored setting into a whole scale between
 * look::kMinScale and look::kMaxScale; opening combines the first and last of these.
 */
#include "ScreenScale.h"

#include "UserSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vk::scale
{

int fitting (juce::Rectangle<int> area)
{
    if (area.isEmpty())
        return look::kScale;
    // The smallest scale is returned untested, as the fallback. A 1920 x 1080 area gives 3: 4x
    // needs 1236 pixels of height, 3x only 937.
    for (int s = look::kMaxScale; s > look::kMinScale; --s)
        if (look::screenWidth (s) + kFrameWidth <= area.getWidth()
            && look::screenHeight (s) + kFrameHeight <= area.getHeight())
            return s;
    return look::kMinScale;
}

int nearest (int width, int height)
{
    int best = look::kScale;
    long bestDistance = -1;
    for (int s = look::kMinScale; s <= look::kMaxScale; ++s)
    {
        const long dx = width - look::screenWidth (s), dy = height - look::screenHeight (s);
        const long distance = dx * dx + dy * dy;
        // Strictly less, so a tie keeps the smaller scale.
        if (bestDistance < 0 || distance < bestDistance)
        {
            best = s;
            bestDistance = distance;
        }
    }
    return best;
}

int saved()
{
    // Only a whole number of the range counts: "3", 3.5 or 30 are not a scale.
    const auto value = settings::read().getProperty ("scale", {});
    if (!value.isInt() && !value.isInt64())
        return 0;
    // Range-checked in 64 bits before narrowing, so a huge number cannot wrap into a valid scale.
    const auto s = (juce::int64) value;
    return s >= look::kMinScale && s <= look::kMaxScale ? (int) s : 0;
}

bool save (int s) { return settings::write ("scale", s); }

int opening()
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    // Without a display the empty area yields look::kScale, which then also caps the saved choice.
    const int fits = fitting (display != nullptr ? display->userArea : juce::Rectangle<int>());
    const int chosen = saved();
    return chosen != 0 && chosen <= fits ? chosen : fits;
}

} // namespace vk::scale
