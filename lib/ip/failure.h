#pragma once

// Why a terminal could not be backed up or applied, kept as a category that reads in any language: the
// kind of failure first, then the request it happened at and what had reached the terminal before it,
// and the technical detail (the network library's or the system's own words) last. The category is
// stored by its key, so a history written under one language reads in the other.

#include "json/json_value.h"

#include <QString>

#include <optional>

class QTranslator;

namespace ip {

struct Failure {
    enum class Kind {
        None,
        NotAnAddress,  // nothing was sent
        Cancelled,     // the program was closing
        NoConnection,  // refused, unreachable
        NoAnswer,      // silent for `number` seconds, connecting or once asked
        TooSlow,       // still answering after `number` seconds in all
        TooLarge,      // an answer larger than any real one
        ConnectionCut, // the connection ended before the answer did
        HttpError,     // an answer with the status `number`, from 400 to 599
        NetworkOther,  // any other network failure
        NotJson,       // an answer that should be JSON and is not, or lacks its data
        NoData,        // the configuration read answered with the status `number`, without data
        NoBackup,      // a restore's version holds no backup of the terminal
        Busy,          // another program held the backup folder; `number` is its process, when known
        Other,         // anything else: a disk, a damaged backup
    };
    Kind kind = Kind::None;
    int number = 0;
    QString request; // "getUIConfig", "setUIResource MaskAlarm"
    // For an apply cut short, what had reached the terminal: ui.json or not, and how many resources of
    // how many. `sent_resources` is -1 when the failure is not an apply's.
    bool sent_config = false;
    int sent_resources = -1;
    int total_resources = 0;
    QString detail;

    explicit operator bool() const { return kind != Kind::None; }
};

// The stored key of a kind ("no-answer"), and back; a key this version does not know reads as Other.
QString key_of(Failure::Kind kind);
Failure::Kind kind_of_key(const QString &key);

json::JsonValue failure_json(const Failure &failure);
Failure failure_from_json(const json::JsonValue &object);

// The failure in words for people: in the application's language, or in the translator's when one is
// given (the report is Japanese whatever language the night ran in).
QString describe(const Failure &failure, const QTranslator *translator = nullptr);

} // namespace ip
