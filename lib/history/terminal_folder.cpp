#include "history/terminal_folder.h"

#include "ip/terminal_address.h"

#include <QHash>

#include <mutex>

namespace history {

QString folder_of_address(const ip::Endpoint &endpoint)
{
    return endpoint.normalized().replace(u':', u'_');
}

std::optional<QString> address_of_folder(const QString &folder)
{
    // Port 80 is never written, so a bare address has no "_" at all.
    QString address = folder;
    if (const qsizetype underscore = address.lastIndexOf(u'_'); underscore >= 0)
        address[underscore] = u':';
    const std::optional<ip::Endpoint> endpoint = ip::parse_endpoint(address);
    if (!endpoint || folder_of_address(*endpoint) != folder)
        return std::nullopt;
    return endpoint->normalized();
}

bool is_terminal_folder(const QString &name)
{
    // A walk of a fleet's versions asks this of the same few thousand names once a version. The answers
    // are shared by every thread behind a lock, not kept per thread: with MinGW, a thread_local object
    // with a destructor is destroyed after its storage is freed when a thread ends (the window's threads
    // walk versions), and that corrupts the heap.
    static std::mutex lock;
    static QHash<QString, bool> known;
    {
        const std::lock_guard<std::mutex> held(lock);
        if (const auto found = known.constFind(name); found != known.constEnd())
            return *found;
    }
    const bool answer = address_of_folder(name).has_value();
    const std::lock_guard<std::mutex> held(lock);
    if (known.size() > 100000)
        known.clear();
    known.insert(name, answer);
    return answer;
}

} // namespace history
