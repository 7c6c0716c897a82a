#pragma once

#include <QFrame>
#include <QVariantMap>

class QListWidget;
class QListWidgetItem;
class QScrollBar;

// A list box with a vertical scroll bar at its right, placed and laid out as one widget.
//
// Qt places and lays out a widget with all its children, and offers no way to redirect a layout's
// calls from one widget to another. So the object that callers place is the enclosing container
// itself: adding it to a layout, setting its geometry, showing or hiding it moves list and bar
// together. The list box's own operations (its items, their count, an item's rectangle, its options)
// are forwarded to the list inside, and listbox() gives it whole for anything else.
class ScrolledListbox final : public QFrame
{
    Q_OBJECT

public:
    // `options` are the list box's properties (e.g. "selectionMode"). Its vertical scrolling always
    // drives yscroll(), whatever they say.
    explicit ScrolledListbox(QWidget *parent = nullptr, const QVariantMap &options = {});
    Q_DISABLE_COPY_MOVE(ScrolledListbox)

    // The enclosing plain container, which is what gets placed.
    QFrame *frame() { return this; }
    QListWidget *listbox() const { return m_listbox; }
    QScrollBar *yscroll() const { return m_yscroll; }

    int count() const;
    void addItem(const QString &text);
    void addItems(const QStringList &texts);
    void insertItem(int row, const QString &text);
    QListWidgetItem *item(int row) const;
    QListWidgetItem *takeItem(int row);
    void clear();
    int currentRow() const;
    void setCurrentRow(int row);
    // The rectangle of an item, in the list box's viewport.
    QRect visualItemRect(int row) const;
    QVariant option(const char *name) const;
    bool setOption(const char *name, const QVariant &value);

private:
    QListWidget *m_listbox = nullptr;
    QScrollBar *m_yscroll = nullptr;
};
