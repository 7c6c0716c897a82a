/*
 * Moves a terminal's UI settings between the network client and a backup directory, and tells each
 * outcome in a Report. Failures take two roads: a network failure comes back from the client as a
 * value and goes through network_failure, while anything thrown inside guarded becomes an other
 * failure there. Reading is shared: read_terminal hands each value to a callback, which back_up
 * points at a transaction. Sending from a store first loads a whole BackupSet, then passes it to
 * the apply that works from memory. An operation on the store takes the lock first, then recovers,
 * and only then reads, writes or wipes.
 */
#include "ip/settings_copy.h"

#include "ip/backup_store.h"
#include "json/json_reader.h"
#include "ip/resource_list.h"
#include "ip/terminal_client.h"

#include <QCoreApplication>

#include <exception>
#include <functional>
#include <new>
#include <stdexcept>

namespace ip::settings_copy {
namespace {

QString qstring(std::string_view text)
{
    // The size is passed because a string_view need not end in a zero byte.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Thrown by the steps below for a failure that ends the operation without a box.
class OtherFailure : public std::runtime_error
{
public:
    // The description is held as UTF-8 by runtime_error; guarded decodes it with fromUtf8, so
    // Japanese text comes through whole.
    OtherFailure(Failure::Kind kind, const QString &request, const QString &what)
        : std::runtime_error(what.toStdString()), kind(kind), request(request)
    {
    }
    Failure::Kind kind;
    QString request;
};

// A terminal answer that should be JSON; one that is not ends the operation with this description.
json::JsonValue parse_answer(const Answer &answer, const QString &what, const QString &request)
{
    try {
        // Only a JsonError is translated here; any other exception passes on to guarded and is
        // reported as Kind::Other.
        return json::parse_json(answer.body.toStdString());
    } catch (const json::JsonError &error) {
        throw OtherFailure(Failure::Kind::NotJson, request,
                           QStringLiteral("the answer to %1 is not JSON: %2").arg(what, QString::fromUtf8(error.what())));
    }
}

// What had reached the terminal when an apply stopped.
struct Sent {
    bool config = false;
    int resources = 0;
    // Counts the resources present in the backup, not those in kUiResources: with one file absent
    // it is 5, not 6.
    int total = 0;
};

// `at` names the request ("getUIResource MaskAlarm"); `after`, for an apply, what had reached the terminal.
Report network_failure(Report report, const QString &address, const NetworkFailure &failure, const QString &at,
                       const QString &after = {}, std::optional<Sent> sent = std::nullopt)
{
    report.result = Report::Result::NetworkFailure;
    // The client's kind, number and detail are kept; only the request, and for an apply the
    // progress, are filled in here. Without `sent`, sent_resources keeps its -1, which marks a
    // failure that is not an apply's.
    report.failure = failure.failure;
    report.failure.request = at;
    if (sent) {
        report.failure.sent_config = sent->config;
        report.failure.sent_resources = sent->resources;
        report.failure.total_resources = sent->total;
    }
    report.lines << QStringLiteral("エラー :  ") + failure.text;
    report.box = Box{QStringLiteral("エラー"), address + QStringLiteral("指定IPにはネットワークエラーが発生しました")};
    // Both values go into one arg call, which substitutes in a single pass, so a percent sign in
    // the failure's text is not taken for a placeholder.
    report.reason = QStringLiteral("network error at %1: %2").arg(at, failure.for_programs());
    // An apply that fails on its third resource reads "after ui.json and 2 of 6 resources: network
    // error at setUIResource MaskAndTempPass: ...".
    if (!after.isEmpty())
        report.reason = after + QStringLiteral(": ") + report.reason;
    return report;
}

// Runs an operation's steps; any failure but a network failure (which the steps report themselves)
// becomes an other failure with its description, the lines written before it kept.
Report guarded(Report report, const std::function<Report(Report &)> &steps)
{
    QString error;
    Failure failure;
    failure.kind = Failure::Kind::Other;
    try {
        // The steps work on this very report by reference, so lines and warnings they added before
        // throwing are still in it below. Whatever they put in a local report is lost.
        return steps(report);
    } catch (const OtherFailure &other) {
        // The first handler that matches wins, so the specific ones must stay above
        // std::exception, which would otherwise take an OtherFailure and lose its kind and
        // request.
        error = QString::fromUtf8(other.what());
        failure.kind = other.kind;
        failure.request = other.request;
    } catch (const StoreBusy &busy) {
        error = QString::fromUtf8(busy.what());
        failure.kind = Failure::Kind::Busy;
        failure.number = static_cast<int>(busy.holder());
    } catch (const std::bad_alloc &) {
        error = QStringLiteral("out of memory");
    } catch (const std::exception &failure) {
        // Here `failure` is the exception and hides the Failure declared above, whose kind
        // therefore stays Other.
        error = QString::fromUtf8(failure.what());
    }
    report.result = Report::Result::OtherFailure;
    report.error = error;
    report.reason = error;
    failure.detail = error;
    report.failure = failure;
    return report;
}

} // namespace

// Fixed English wording, for Report::reason. An empty list gives an empty string, so a backup that
// kept nothing has no reason.
QString kept_text(const std::vector<Report::Kept> &kept)
{
    QStringList parts;
    for (const Report::Kept &resource : kept)
        parts << QStringLiteral("%1 %2%3: the terminal answered %4")
                     .arg(resource.name, resource.had_earlier ? QStringLiteral("kept") : QStringLiteral("missing"),
                          resource.from.isEmpty() ? QString() : QStringLiteral(" from ") + resource.from,
                          QString::number(resource.status));
    return parts.join(QStringLiteral("; "));
}

QString kept_said(const std::vector<Report::Kept> &kept)
{
    QStringList parts;
    for (const Report::Kept &resource : kept) {
        // Each case is a whole sentence of its own, so that a translation can order the words
        // freely. The texts must stay literals in the translate calls for Qt's tools to collect
        // them.
        if (!resource.had_earlier)
            parts << QCoreApplication::translate("backup", "%1 missing: the terminal answered %2")
                         .arg(resource.name, QString::number(resource.status));
        else if (resource.from.isEmpty())
            parts << QCoreApplication::translate("backup", "%1 kept: the terminal answered %2")
                         .arg(resource.name, QString::number(resource.status));
        else
            parts << QCoreApplication::translate("backup", "%1 kept from %2: the terminal answered %3")
                         .arg(resource.name, resource.from, QString::number(resource.status));
    }
    return parts.join(QCoreApplication::translate("backup", "; "));
}

BackupSet load_backup(const BackupStore &store)
{
    // An absent file is no error: it leaves config empty or its resource out of the list.
    BackupSet backup;
    if (store.file_exists(BackupStore::kConfigFile))
        backup.config = store.read_file(BackupStore::kConfigFile);
    // This loop gives the set its order, which is also the order of sending. The stored names are
    // views of the string literals in kUiResources, so they stay valid after the store is gone.
    for (const std::string_view name : kUiResources) {
        if (store.file_exists(name))
            backup.resources.emplace_back(name, store.read_file(name));
    }
    return backup;
}

BackupSet load_backup(const BackupStore &store, const StoreOptions &options, QStringList &warnings)
{
    // Held until the set is in memory and released on return, so a caller sends to the terminal
    // without holding the directory.
    const StoreLock lock(store, StoreLock::Purpose::Read, options.lock_wait, options.while_waiting);
    // Assigned before the files are read, so the caller has the warnings even when reading throws.
    warnings = store.recover(lock);
    return load_backup(store);
}

Report read_terminal(const QString &address, const TerminalClient &client,
                     const std::function<void(std::string_view, json::JsonValue)> &take)
{
    // Values are handed over as they arrive, so a failure on a later request leaves `take` with
    // part of a set. Callers must look at the result before using what they collected, as back_up
    // does before it commits.
    return guarded(Report{}, [&](Report &report) {
        const Outcome config_outcome = client.read_config(address);
        if (const auto *failure = std::get_if<NetworkFailure>(&config_outcome))
            return network_failure(std::move(report), address, *failure, QStringLiteral("getUIConfig"));
        const Answer &config_answer = std::get<Answer>(config_outcome);
        // Without a configuration the reading stops here, before `take` is called or a resource
        // asked for. A resource without a 200 is only noted in `kept`, and the loop goes on.
        if (config_answer.status != 200) {
            report.result = Report::Result::NoData;
            report.lines << QStringLiteral("ネットワークエラーが発生しました");
            report.reason = QStringLiteral("the configuration read answered %1").arg(config_answer.status);
            report.failure.kind = Failure::Kind::NoData;
            report.failure.number = config_answer.status;
            report.failure.request = QStringLiteral("getUIConfig");
            return report;
        }
        const QString config_url = TerminalClient::request_url(address, "getUIConfig");
        json::JsonValue config = parse_answer(config_answer, config_url, QStringLiteral("getUIConfig"));
        json::JsonValue *data = config.find("data");
        if (!data)
            throw OtherFailure(Failure::Kind::NotJson, QStringLiteral("getUIConfig"),
                               QStringLiteral("the answer to %1 holds no \"data\" member").arg(config_url));
        // Only the "data" member is passed on for the configuration, whereas a resource's answer
        // is passed on whole. `data` points into `config`, which is not used again after the move.
        take(BackupStore::kConfigFile, std::move(*data));

        for (const std::string_view name : kUiResources) {
            const Outcome outcome = client.read_resource(address, name);
            if (const auto *failure = std::get_if<NetworkFailure>(&outcome))
                return network_failure(std::move(report), address, *failure,
                                       QStringLiteral("getUIResource ") + qstring(name));
            const Answer &answer = std::get<Answer>(outcome);
            if (answer.status == 200) {
                const QString what = TerminalClient::request_url(address, "getUIResource") + u' ' + qstring(name);
                take(name, parse_answer(answer, what, QStringLiteral("getUIResource ") + qstring(name)));
            } else {
                // The store is unknown here, so had_earlier starts as false; back_up sets it
                // afterwards.
                report.kept.push_back({qstring(name), answer.status, false, {}});
            }
        }
        return report;
    });
}

std::optional<ShapeProblem> shape_problem(const BackupSet &backup)
{
    // Absent parts pass, and the first problem found is returned, the configuration before the
    // resources.
    if (backup.config && !backup.config->is_object())
        return ShapeProblem{QStringLiteral("ui.json"), QStringLiteral("is not a JSON object")};
    for (const auto &[name, value] : backup.resources) {
        const QString file = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) +
                             QStringLiteral(".json");
        if (!value.is_object())
            return ShapeProblem{file, QStringLiteral("is not a JSON object")};
        const json::JsonValue *cmd = value.find("cmd");
        // The kind is tested before as_string is called. In MaskAlarm.json both "cmd": 5 and
        // "cmd": "StartupLogo" are problems, while a missing "cmd" is not. This matters because
        // apply gives write_resource the value alone, without the name it was stored under.
        if (cmd && (cmd->kind() != json::JsonValue::Kind::String || cmd->as_string() != name))
            return ShapeProblem{file, QStringLiteral("names another resource in its \"cmd\"")};
    }
    return std::nullopt;
}

Report back_up(const QString &address, const BackupStore &store, const TerminalClient &client,
               const StoreOptions &options)
{
    return guarded(Report{}, [&](Report &report) {
        // Declared before the transaction and so destroyed after it: the directory stays held
        // through all the network reads, the commit and the transaction's own end.
        const StoreLock lock(store, StoreLock::Purpose::Write, options.lock_wait, options.while_waiting);
        // A backup killed half way is tidied first: creating an empty directory in its place would
        // lose the set it left beside it.
        report.warnings = store.recover(lock);
        if (options.create_first)
            store.ensure_directory();
        // Nothing reaches the backup directory until the last read has been handled.
        BackupTransaction transaction(store, lock);
        // read_terminal has its own guard, so an exception from write_file also comes back as a
        // result and is not thrown here.
        Report read = read_terminal(address, client, [&](std::string_view name, const json::JsonValue &value) {
            transaction.write_file(name, value);
        });
        // read_terminal began a fresh report, so the warnings from recovery are carried over;
        // those of the commit are added to them below.
        read.warnings = report.warnings;
        // Returning here skips the commit, whether the reading failed or the configuration had no
        // data.
        if (read.result != Report::Result::Done)
            return read;
        // What the terminal did not send stays as the earlier backup had it.
        for (Report::Kept &resource : read.kept)
            resource.had_earlier = store.file_exists(resource.name.toStdString());
        // Worded only once had_earlier is set, since the default would call every kept resource
        // missing. With an earlier file and a 204 it reads "StartupLogo kept: the terminal
        // answered 204".
        read.reason = kept_text(read.kept);
        read.said = kept_said(read.kept);
        read.warnings += transaction.commit();
        // Set after the commit, so a commit that throws leaves no box announcing a saved backup.
        read.box = Box{QStringLiteral("設定保存完了"), address + QStringLiteral("の設定情報が保存しました。")};
        return read;
    });
}

Report apply(const QString &address, const BackupStore &store, const TerminalClient &client,
             const StoreOptions &options)
{
    Report report;
    // Written before the guard is entered, so this line comes first in the output even when the
    // backup cannot be read.
    report.lines << QStringLiteral("setting_post_click");
    return guarded(std::move(report), [&](Report &report) {
        // Every present file is read before anything is sent, so that a damaged backup never leaves the
        // terminal half configured.
        const BackupSet backup = load_backup(store, options, report.warnings);
        Report sent = apply(address, backup, client);
        // The inner apply starts its own report; the opening line and the warnings are put back
        // into it.
        sent.lines.prepend(report.lines.first());
        sent.warnings = report.warnings;
        return sent;
    });
}

Report apply(const QString &address, const BackupSet &backup, const TerminalClient &client)
{
    // There is no guard in this overload: an exception reaches the caller, which for the store's
    // apply is its own guard.
    Report report;
    if (backup.config) {
        const Outcome outcome = client.write_config(address, *backup.config);
        if (const auto *failure = std::get_if<NetworkFailure>(&outcome))
            return network_failure(std::move(report), address, *failure, QStringLiteral("setUIConfig"),
                                   QStringLiteral("before anything was applied"),
                                   Sent{false, 0, static_cast<int>(backup.resources.size())});
    }
    bool last_resource_applied = false;
    // Counts resources answered without a NetworkFailure, whatever their status; the one that
    // fails is not included.
    std::size_t applied = 0;
    for (const auto &[name, value] : backup.resources) {
        const Outcome outcome = client.write_resource(address, value);
        if (const auto *failure = std::get_if<NetworkFailure>(&outcome)) {
            // What reached the terminal, so that whoever reads the line knows what it holds now.
            const QString after = QStringLiteral("after %1%2 of %3 resources")
                                      .arg(backup.config ? QStringLiteral("ui.json and ") : QString())
                                      .arg(applied)
                                      .arg(backup.resources.size());
            return network_failure(std::move(report), address, *failure, QStringLiteral("setUIResource ") + qstring(name),
                                   after,
                                   Sent{backup.config.has_value(), static_cast<int>(applied),
                                        static_cast<int>(backup.resources.size())});
        }
        ++applied;
        // Only the last name in kUiResources, StartupLogo, decides the confirmation. If the backup
        // lacks it, or it is answered with a 204, the flag stays false and the result is
        // NotConfirmed, which succeeded() still accepts.
        if (name == kUiResources.back())
            last_resource_applied = std::get<Answer>(outcome).status == 200;
    }
    if (last_resource_applied) {
        report.box = Box{QStringLiteral("設定しました。"), address + QStringLiteral("の設定しました。")};
    } else {
        report.result = Report::Result::NotConfirmed;
        report.reason = QStringLiteral("sent; the start-up logo was not confirmed");
    }
    return report;
}

Report clear(const BackupStore &store, const StoreOptions &options)
{
    return guarded(Report{}, [&](Report &report) {
        const StoreLock lock(store, StoreLock::Purpose::Write, options.lock_wait, options.while_waiting);
        report.warnings = store.recover(lock);
        store.wipe(lock);
        // Reached only if the wipe did not throw; otherwise the report has an error and no box.
        report.box = Box{QStringLiteral("設定クリア"), QStringLiteral("設定をクリアしました")};
        return report;
    });
}

} // namespace ip::settings_copy
