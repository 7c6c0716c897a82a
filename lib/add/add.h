#pragma once

#include "image/photo_encoder.h"

#include <QWidget>

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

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
    ~Add() override;
    Q_DISABLE_COPY_MOVE(Add)

    // Asks for a person list and loads it into the table.
    void csv_click();
    // Writes the registration file from one load's rows and reports the photos that failed.
    void runexcel_click(const SpooledList &list);

    // How loads read photos (from their files unless set), and a call on the export's thread after each
    // row it has written: where a test holds a load or an export back for as long as it needs.
    void set_photo_reader(image::PhotoReader reader) { m_read_photo = std::move(reader); }
    void set_row_written(std::function<void(std::size_t)> written) { m_row_written = std::move(written); }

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
    // While a load or an export runs, closing the window stops it and closes the window when it has ended.
    bool eventFilter(QObject *watched, QEvent *event) override;
    void begin_work();
    void end_work();
    bool stop_asked() const { return m_close_asked; }

    QGridLayout *m_bottom_grid = nullptr;
    // The export button's load; replaced by a later load's, whose spool is removed off the event loop.
    std::shared_ptr<const SpooledList> m_export;
    std::thread m_retiring;
    QWidget *m_watched_window = nullptr;
    bool m_close_asked = false;
    image::PhotoReader m_read_photo;
    std::function<void(std::size_t)> m_row_written;
};

} // namespace add
