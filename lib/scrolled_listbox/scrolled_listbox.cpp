/*
 * Frames a QListWidget beside a separate vertical scroll bar, with no margin or gap between them.
 * The constructor builds both, applies the caller's options to the list and ties the two bars
 * together. The remaining methods forward to the list, which holds all the rows and options, so
 * nothing here needs keeping in step with it.
 */
#include "scrolled_listbox/scrolled_listbox.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QScrollBar>

ScrolledListbox::ScrolledListbox(QWidget *parent, const QVariantMap &options) : QFrame(parent)
{
    setFrameShape(QFrame::NoFrame);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_yscroll = new QScrollBar(Qt::Vertical, this);
    m_yscroll->setObjectName(QStringLiteral("yscroll"));
    m_listbox = new QListWidget(this);
    m_listbox->setObjectName(QStringLiteral("listbox"));
    // Runs before the policy is set below, so an option of that name cannot bring the list's own
    // bar back.
    for (auto option = options.cbegin(); option != options.cend(); ++option)
        m_listbox->setProperty(option.key().toLatin1().constData(), option.value());

    // The list's own bar stays hidden and only relays its scrolling to ours, and ours scrolls the list.
    m_listbox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QScrollBar *inner = m_listbox->verticalScrollBar();
    connect(inner, &QScrollBar::rangeChanged, m_yscroll, [this, inner](int minimum, int maximum) {
        m_yscroll->setPageStep(inner->pageStep());
        m_yscroll->setSingleStep(inner->singleStep());
        m_yscroll->setRange(minimum, maximum);
    });
    // The two connections do not loop forever: setValue emits valueChanged only when the value
    // differs, so the echo stops at the bar that moved first.
    connect(inner, &QScrollBar::valueChanged, m_yscroll, &QScrollBar::setValue);
    connect(m_yscroll, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);

    layout->addWidget(m_listbox, 1);
    layout->addWidget(m_yscroll);
}

int ScrolledListbox::count() const
{
    return m_listbox->count();
}

void ScrolledListbox::addItem(const QString &text)
{
    m_listbox->addItem(text);
}

void ScrolledListbox::addItems(const QStringList &texts)
{
    m_listbox->addItems(texts);
}

void ScrolledListbox::insertItem(int row, const QString &text)
{
    m_listbox->insertItem(row, text);
}

QListWidgetItem *ScrolledListbox::item(int row) const
{
    return m_listbox->item(row);
}

// The caller owns the returned item and must delete it; a row out of range gives null.
QListWidgetItem *ScrolledListbox::takeItem(int row)
{
    return m_listbox->takeItem(row);
}

void ScrolledListbox::clear()
{
    m_listbox->clear();
}

int ScrolledListbox::currentRow() const
{
    return m_listbox->currentRow();
}

void ScrolledListbox::setCurrentRow(int row)
{
    m_listbox->setCurrentRow(row);
}

// The rectangle is in the coordinates of the list's viewport, not of this frame.
QRect ScrolledListbox::visualItemRect(int row) const
{
    return m_listbox->visualItemRect(m_listbox->item(row));
}

QVariant ScrolledListbox::option(const char *name) const
{
    return m_listbox->property(name);
}

bool ScrolledListbox::setOption(const char *name, const QVariant &value)
{
    // Showing the list's own bar would put two side by side, so this one option is refused.
    if (qstrcmp(name, "verticalScrollBarPolicy") == 0)
        return false;
    // False also comes back for a name the list does not declare, though Qt still stores the value
    // as a dynamic property that option() can read.
    return m_listbox->setProperty(name, value);
}
