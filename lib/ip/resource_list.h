#pragma once

#include <array>
#include <string_view>

namespace ip {

// The terminal's UI resources, in the order in which they are read, written and stored.
inline constexpr std::array<std::string_view, 6> kUiResources = {
    "AbnormalTemperature", "MaskAlarm", "MaskAndTempPass", "LivenessWarning", "StrangerWarning", "StartupLogo",
};

} // namespace ip
