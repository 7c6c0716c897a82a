#pragma once

// A terminal's backup under a fleet's root is the folder named after its address: the normalised address
// with ":" as "_" ("192.168.10.21", "192.168.10.22_8080"), since Windows allows no ":" in a name.

#include <QString>

#include <optional>

namespace ip {
struct Endpoint;
}

namespace history {

QString folder_of_address(const ip::Endpoint &endpoint);
// The normalised address that a terminal's folder is named after; nothing for a name that
// folder_of_address() never writes (another folder, an address with leading zeros, port 80 written out).
std::optional<QString> address_of_folder(const QString &folder);
bool is_terminal_folder(const QString &name);

} // namespace history
