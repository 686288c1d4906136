#pragma once

// Colours of the built-in themes. UIThemeSpec applies them, and the build-time
// artwork tool paints the theme images from them, so both stay in step.
namespace ThemePalette {

struct Palette
{
    const char *name;
    const char *primary;
    const char *secondary;
    const char *tertiary;
    const char *quaternary;
};

// Indexed by UIThemeSpec::Theme (Orange, Purple, Blue).
inline constexpr Palette kBuiltIn[] = {
    {"Orange", "#FF3300", "#F44B00", "#F48400", "#F3A200"},
    {"Purple", "#9b0096", "#c1116f", "#e11e50", "#ff2832"},
    {"Blue", "#0F69F0", "#0A91A5", "#05B955", "#46BE14"},
};

inline constexpr const char *kTextColor = "white";
inline constexpr const char *kDoorAmbient = "#9966FF";
inline constexpr const char *kDoorCooled = "#66CCFF";
inline constexpr const char *kDoorFrozen = "#0000FF";
inline constexpr const char *kDoorController = "#333333";
inline constexpr const char *kDoorInexistent = "#999999";
inline constexpr const char *kDoorError = "#999999";

} // namespace ThemePalette
