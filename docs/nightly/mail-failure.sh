#!/bin/sh
# --on-failure: mails which terminals failed, and the log's last lines, to whoever looks after the site.
{
    printf 'failed: %s\n' "${VELMORA_FAILED:-(none: the history step)}"
    printf 'version: %s\nbackups: %s\n\n' "${VELMORA_VERSION:-none}" "$VELMORA_ROOT"
    tail -n 40 nightly.log 2>/dev/null || journalctl -u velmora-nightly -n 40 --no-pager 2>/dev/null
} | /usr/bin/mail -s "velmora: the nightly backup failed on $(hostname)" it@example.jp
