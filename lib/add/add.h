#pragma once

#include <QWidget>

class QGridLayout;
class QLabel;
class QPushButton;
class QTreeWidget;

namespace add {

struct SpooledList;

// The person list panel: the user picks a CSV list of people, sees its records in a table and writes
// them out as the registration file. The export button belongs to one load and carries its rows.
class Add final : public QWidget
{
    Q_OBJECT

public:
    explicit Add(QWidget *parent);
    Q_DISABLE_COPY_MOVE(Add)

    // Asks for a person list and loads it into the table.
    void csv_click();
    // Writes the registration file from one load's rows and reports the photos that failed.
    void runexcel_click(const SpooledList &list);

    QTreeWidget *tree = nullptr;
    QPushButton *csv_Button = nullptr;
    // Placed by the first load that reads a record, replaced by each later one.
    QPushButton *runexcel_Button = nullptr;
    // Placed by the first load that gets as far as reading the file, replaced by each later one.
    QLabel *path_label = nullptr;

private:
    QWidget *make_top_strip();
    QWidget *make_table_area();
    QWidget *make_bottom_strip();
    void place_path_label(const QString &path);
    void place_export_button(const SpooledList &list);
    void show_message(const QString &title, const QString &text);
    void show_load_error();

    QGridLayout *m_bottom_grid = nullptr;
};

} // namespace add
