#pragma once

#include <QColor>

namespace ip {

// X11's gray90: the background of the panel host and of the panel's rows.
inline const QColor kGray90(229, 229, 229);

} // namespace ip
