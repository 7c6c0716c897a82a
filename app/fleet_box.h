#pragma once

// The fleet window's message boxes, whoever in the window opens them.

#include <QMessageBox>
#include <QString>

namespace fleet_window {

// The window's title, which its boxes carry too.
inline QString fleet_title()
{
    return QStringLiteral("Velmora設定リカバリーツール フリート管理");
}

// A message box whose text is shown as the characters it is: names and reasons come from terminals and
// from lists that anyone may have written.
inline int plain_box(QWidget *parent, QMessageBox::Icon icon, const QString &text,
                     QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                     QMessageBox::StandardButton default_button = QMessageBox::NoButton)
{
    QMessageBox box(icon, fleet_title(), text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    if (default_button != QMessageBox::NoButton)
        box.setDefaultButton(default_button);
    return box.exec();
}

} // namespace fleet_window
