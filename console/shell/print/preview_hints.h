#pragma once
// The hints of the preview toolbar's buttons (in button-kind order, the
// user button's own hint is a property) and of its scale box.
namespace px {

inline constexpr const char* kPreviewButtonHints[13] = {
    "Print",     "Print dialog", "Printer setup dialog", "First page", "Previous page", "Next page",
    "Last page", "Whole page",   "Page width",           "Zoom out",   "Zoom in",       "Refresh",
    "Close"};
inline constexpr const char* kScaleBoxHint = "View mode and scale";

}  // namespace px
