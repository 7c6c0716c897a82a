<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>backup</name>
    <message>
        <source>%1 missing: the terminal answered %2</source>
        <translation>%1 なし（端末の応答 %2）</translation>
    </message>
    <message>
        <source>%1 kept: the terminal answered %2</source>
        <translation>%1 は前回のものを保持（端末の応答 %2）</translation>
    </message>
    <message>
        <source>%1 kept from %2: the terminal answered %3</source>
        <translation>%1 は版 %2 のものを保持（端末の応答 %3）</translation>
    </message>
    <message>
        <source>; </source>
        <translation>、</translation>
    </message>
</context>
<context>
    <name>cli</name>
    <message>
        <source>--targets compares a fleet with one backup (--dir DIR); with --into, diff compares versions: --at REV --against REV2 without an address</source>
        <translation>--targets はフリートを1つのバックアップ（--dir DIR）と比べます。--into では版どうしを比べます: アドレスなしで --at REV --against REV2</translation>
    </message>
    <message>
        <source>--into does not apply to apply; use --dir DIR, or restore --into ROOT --at REV</source>
        <translation>apply に --into は使えません。--dir DIR か、restore --into ROOT --at REV を使ってください</translation>
    </message>
    <message>
        <source>--dir is for one terminal; a fleet backup goes --into ROOT, one folder per terminal</source>
        <translation>--dir は端末1台用です。フリートのバックアップは --into ROOT に端末ごとのフォルダーで保存します</translation>
    </message>
    <message>
        <source>--jobs does not apply to %1: it works on one thing</source>
        <translation>%1 に --jobs は使えません（1件ずつ処理します）</translation>
    </message>
    <message>
        <source>-o does not apply to %1; it is for convert</source>
        <translation>%1 に -o は使えません（convert 用です）</translation>
    </message>
    <message>
        <source>--%1 is for a fleet&apos;s history: backup --targets FILE --into ROOT</source>
        <translation>--%1 はフリートの履歴用です: backup --targets FILE --into ROOT</translation>
    </message>
    <message>
        <source>--%1 names a version of a fleet&apos;s history: diff ADDRESS --into ROOT --at REV</source>
        <translation>--%1 はフリートの履歴の版を指定します: diff ADDRESS --into ROOT --at REV</translation>
    </message>
    <message>
        <source>--%1 does not apply to %2</source>
        <translation>%2 に --%1 は使えません</translation>
    </message>
    <message>
        <source>%1: cannot read standard input</source>
        <translation>%1: 標準入力を読めません</translation>
    </message>
    <message>
        <source>%1: more than %2 bytes on standard input</source>
        <translation>%1: 標準入力が %2 バイトを超えています</translation>
    </message>
    <message>
        <source>give addresses or --targets, not both</source>
        <translation>アドレスと --targets は同時に指定できません。どちらか一方を指定してください</translation>
    </message>
    <message>
        <source>%1/%2 done, %3 running</source>
        <translation>%1/%2 完了、%3 実行中</translation>
    </message>
    <message>
        <source>; slowest %1 (%2 s)</source>
        <translation>、最も遅い端末 %1（%2秒）</translation>
    </message>
    <message>
        <source>the list starts with a UTF-8 byte-order mark (Excel&apos;s &quot;CSV UTF-8&quot;), so its header row is read as person #1; --encoding UTF-8 reads it as a header</source>
        <translation>リストの先頭に UTF-8 の BOM があります（Excel の「CSV UTF-8」）。見出し行が1人目として読まれました。--encoding UTF-8 を付けると見出しとして読みます</translation>
    </message>
    <message>
        <source>interrupted: %1 was not written</source>
        <translation>中断しました: %1 は書き出していません</translation>
    </message>
    <message>
        <source>no photo could be read; relative photo paths are read from the working directory, %1</source>
        <translation>写真を1枚も読めませんでした。相対パスの写真は作業フォルダー %1 から読みます</translation>
    </message>
    <message>
        <source>%1 needs --into ROOT, the folder of a fleet&apos;s backups</source>
        <translation>%1 には --into ROOT（フリートのバックアップのフォルダー）が必要です</translation>
    </message>
    <message>
        <source>%1 --into ROOT needs --at REV, the version to use</source>
        <translation>%1 --into ROOT には --at REV（使う版）が必要です</translation>
    </message>
    <message>
        <source>%1 takes one address</source>
        <translation>%1 にはアドレスを1つ指定してください</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is inside &quot;%2&quot;, a fleet&apos;s folder with a history; write it there only with backup --targets FILE --into %3</source>
        <translation>&quot;%1&quot; は履歴のあるフリートのフォルダー &quot;%2&quot; の中にあります。ここへは backup --targets FILE --into %3 でのみ書き込めます</translation>
    </message>
    <message>
        <source>backup --targets needs --into ROOT, the folder for the fleet&apos;s backups</source>
        <translation>backup --targets には --into ROOT（フリートのバックアップの保存先）が必要です</translation>
    </message>
    <message>
        <source>--push sends the history, and --no-history keeps none: give one of them</source>
        <translation>--push は履歴を送り、--no-history は履歴を残しません。どちらか一方を指定してください</translation>
    </message>
    <message>
        <source>--branch names the history&apos;s branch, and --no-history keeps none: give one of them</source>
        <translation>--branch は履歴のブランチを指定し、--no-history は履歴を残しません。どちらか一方を指定してください</translation>
    </message>
    <message>
        <source>--on-failure and --on-change follow the history step, and --no-history has none</source>
        <translation>--on-failure と --on-change は履歴の処理の後に動きますが、--no-history では履歴の処理がありません</translation>
    </message>
    <message>
        <source>--report shows the history, and --no-history keeps none: give one of them</source>
        <translation>--report は履歴を表示し、--no-history は履歴を残しません。どちらか一方を指定してください</translation>
    </message>
    <message>
        <source>--template and --stale are for the report: give --report DIR too</source>
        <translation>--template と --stale はレポート用です。--report DIR も指定してください</translation>
    </message>
    <message>
        <source>backup --into ROOT needs --targets FILE, addresses, or the fleet&apos;s own list in &quot;%1&quot;</source>
        <translation>backup --into ROOT には --targets FILE、アドレス、またはフリートの端末リスト &quot;%1&quot; が必要です</translation>
    </message>
    <message>
        <source>--push - takes the remote from VELMORA_PUSH_REMOTE, which is not set</source>
        <translation>--push - は送り先を VELMORA_PUSH_REMOTE から取りますが、この環境変数が設定されていません</translation>
    </message>
    <message>
        <source>the backup of these was not made</source>
        <translation>次の端末はバックアップされていません</translation>
    </message>
    <message>
        <source>the backups are in place, but no version was made: %1</source>
        <translation>バックアップは保存しましたが、版を作れませんでした: %1</translation>
    </message>
    <message>
        <source>the terminals&apos; status was not recorded: %1</source>
        <translation>端末の状態を記録できませんでした: %1</translation>
    </message>
    <message>
        <source>report: %1 terminal(s) in %2</source>
        <translation>レポート: 端末 %1 台、%2</translation>
    </message>
    <message>
        <source>the report was not written; the last one is as it was: %1</source>
        <translation>レポートを書き出せませんでした。前回のレポートはそのままです: %1</translation>
    </message>
    <message>
        <source>--%1 failed: %2; the backups and the history are as they were</source>
        <translation>--%1 が失敗しました: %2。バックアップと履歴はそのままです</translation>
    </message>
    <message>
        <source>--report: %1</source>
        <translation>--report: %1</translation>
    </message>
    <message>
        <source>report needs --into ROOT, the folder of a fleet&apos;s backups</source>
        <translation>report には --into ROOT（フリートのバックアップのフォルダー）が必要です</translation>
    </message>
    <message>
        <source>report needs --out DIR, the folder to write the report into</source>
        <translation>report には --out DIR（レポートの書き出し先）が必要です</translation>
    </message>
    <message>
        <source>report takes no address</source>
        <translation>report にアドレスは指定できません</translation>
    </message>
    <message>
        <source>report: %1 terminal(s), %2 version(s) shown, %3 picture(s) in %4</source>
        <translation>レポート: 端末 %1 台、版 %2 件、画像 %3 枚 → %4</translation>
    </message>
    <message>
        <source>status needs --into ROOT, the folder of a fleet&apos;s backups</source>
        <translation>status には --into ROOT（フリートのバックアップのフォルダー）が必要です</translation>
    </message>
    <message>
        <source>status takes no address</source>
        <translation>status にアドレスは指定できません</translation>
    </message>
    <message>
        <source>&quot;%1&quot; holds no status of branch &quot;%2&quot; yet: no fleet backup with history has run there (in a clone, fetch the branch %3)</source>
        <translation>&quot;%1&quot; にはブランチ &quot;%2&quot; の状態がまだありません。履歴付きのフリートのバックアップが一度も動いていません（クローンではブランチ %3 を取得してください）</translation>
    </message>
    <message>
        <source>the status of &quot;%1&quot; cannot be read: %2</source>
        <translation>&quot;%1&quot; の状態を読めません: %2</translation>
    </message>
    <message>
        <source>history needs --into ROOT, the folder of a fleet&apos;s backups</source>
        <translation>history には --into ROOT（フリートのバックアップのフォルダー）が必要です</translation>
    </message>
    <message>
        <source>history takes one address at most</source>
        <translation>history に指定できるアドレスは1つまでです</translation>
    </message>
    <message>
        <source>no version in &quot;%1&quot; holds a backup of %2</source>
        <translation>&quot;%1&quot; のどの版にも %2 のバックアップがありません</translation>
    </message>
    <message>
        <source>diff --into ROOT needs --at REV, the version to use</source>
        <translation>diff --into ROOT には --at REV（使う版）が必要です</translation>
    </message>
    <message>
        <source>diff --into ROOT without an address compares two versions: give --against REV2 too</source>
        <translation>アドレスなしの diff --into ROOT は2つの版を比べます。--against REV2 も指定してください</translation>
    </message>
    <message>
        <source>%1 terminal(s) differ, %2 the same, from %3 to %4</source>
        <translation>%3 → %4: 差分あり %1 台、同じ %2 台</translation>
    </message>
    <message>
        <source>restore needs --into ROOT, the folder of a fleet&apos;s backups</source>
        <translation>restore には --into ROOT（フリートのバックアップのフォルダー）が必要です</translation>
    </message>
    <message>
        <source>restore needs --at REV, the version to put back</source>
        <translation>restore には --at REV（戻す版）が必要です</translation>
    </message>
    <message>
        <source>these may be half configured</source>
        <translation>次の端末は設定が途中までの可能性があります</translation>
    </message>
    <message>
        <source>export needs --dir OUT, the backup directory to write</source>
        <translation>export には --dir OUT（書き出すバックアップフォルダー）が必要です</translation>
    </message>
    <message>
        <source>&quot;%1&quot; holds &quot;%2&quot;, which is not part of a backup; nothing was written</source>
        <translation>&quot;%1&quot; にバックアップ以外のもの &quot;%2&quot; があります。何も書き込んでいません</translation>
    </message>
    <message>
        <source>exported %1 at %2 into %3 (%4 files)</source>
        <translation>%1 の版 %2 を %3 に書き出しました（%4 ファイル）</translation>
    </message>
    <message>
        <source>interrupted: starting no more terminals; those in flight finish (interrupt again to stop at once)</source>
        <translation>中断します: 新しい端末は始めず、実行中の端末は最後まで処理します（もう一度押すとすぐに止めます）</translation>
    </message>
    <message>
        <source>stopped at once</source>
        <translation>すぐに止めました</translation>
    </message>
    <message>
        <source>stopped at once; %1: %2</source>
        <translation>すぐに止めました。%1: %2</translation>
    </message>
    <message>
        <source>--%1 must be a number of seconds from %2 to %3, not &quot;%4&quot;</source>
        <translation>--%1 は %2 から %3 までの秒数で指定してください（&quot;%4&quot; は使えません）</translation>
    </message>
    <message>
        <source>no command given; see --help</source>
        <translation>コマンドがありません。--help を見てください</translation>
    </message>
    <message>
        <source>unknown command &quot;%1&quot;; see --help</source>
        <translation>&quot;%1&quot; というコマンドはありません。--help を見てください</translation>
    </message>
    <message>
        <source>--stale must be a number of hours above 0, not &quot;%1&quot;</source>
        <translation>--stale は 0 より大きい時間数で指定してください（&quot;%1&quot; は使えません）</translation>
    </message>
    <message>
        <source>--jobs must be a whole number from 1 to 256, not &quot;%1&quot;</source>
        <translation>--jobs は 1 から 256 までの整数で指定してください（&quot;%1&quot; は使えません）</translation>
    </message>
    <message>
        <source>backup takes one address (or --targets FILE --into ROOT)</source>
        <translation>backup にはアドレスを1つ指定してください（または --targets FILE --into ROOT）</translation>
    </message>
    <message>
        <source>diff takes one address, or --targets FILE</source>
        <translation>diff にはアドレスを1つ、または --targets FILE を指定してください</translation>
    </message>
    <message>
        <source>%1 differ from the template, %2 the same, %3 failed</source>
        <translation>テンプレートとの差分あり %1 台、同じ %2 台、失敗 %3 台</translation>
    </message>
    <message>
        <source>clear takes no address</source>
        <translation>clear にアドレスは指定できません</translation>
    </message>
    <message>
        <source>&quot;%1&quot; holds &quot;%2&quot;, which is not part of a backup; nothing was removed</source>
        <translation>&quot;%1&quot; にバックアップ以外のもの &quot;%2&quot; があります。何も削除していません</translation>
    </message>
    <message>
        <source>cleared %1</source>
        <translation>%1 をクリアしました</translation>
    </message>
    <message>
        <source>check takes no address</source>
        <translation>check にアドレスは指定できません</translation>
    </message>
    <message>
        <source>%1: %2 files, all readable</source>
        <translation>%1: %2 ファイル、すべて読めます</translation>
    </message>
    <message>
        <source>convert takes one person list</source>
        <translation>convert には人員リストを1つ指定してください</translation>
    </message>
    <message>
        <source>the registration file was not written</source>
        <translation>登録ファイルは書き出していません</translation>
    </message>
    <message>
        <source>ok</source>
        <translation>成功</translation>
    </message>
    <message>
        <source>failed</source>
        <translation>失敗</translation>
    </message>
    <message>
        <source>skipped</source>
        <translation>未実行</translation>
    </message>
    <message>
        <source>interrupted</source>
        <translation>中断しました</translation>
    </message>
    <message>
        <source>standard output closed</source>
        <translation>標準出力が閉じられました</translation>
    </message>
    <message>
        <source>cannot write to standard output; starting nothing new</source>
        <translation>標準出力に書き込めません。新しい処理は始めません</translation>
    </message>
    <message>
        <source>cannot write to standard output (%1); starting nothing new</source>
        <translation>標準出力に書き込めません（%1）。新しい処理は始めません</translation>
    </message>
    <message>
        <source>%1 ok, %2 failed</source>
        <translation>成功 %1、失敗 %2</translation>
    </message>
    <message>
        <source>, %1 skipped</source>
        <translation>、未実行 %1</translation>
    </message>
    <message>
        <source>(whole)</source>
        <translation>（全体）</translation>
    </message>
    <message>
        <source> (same pixels)</source>
        <translation>（画素は同じ）</translation>
    </message>
    <message>
        <source> (pixels differ)</source>
        <translation>（画素が違います）</translation>
    </message>
    <message>
        <source>%1 → terminal %2</source>
        <translation>%1 → 端末 %2</translation>
    </message>
    <message>
        <source>%1 difference(s)</source>
        <translation>差分 %1 件</translation>
    </message>
    <message>
        <source>%1: version %2 (%3) → version %4 (%5)</source>
        <translation>%1: 版 %2（%3）→ 版 %4（%5）</translation>
    </message>
    <message>
        <source>%1 difference(s) from %2 to %3</source>
        <translation>%2 → %3 の差分 %1 件</translation>
    </message>
    <message>
        <source>version %1 (%2)</source>
        <translation>版 %1（%2）</translation>
    </message>
    <message>
        <source>version %1 (%2) → version %3 (%4)</source>
        <translation>版 %1（%2）→ 版 %3（%4）</translation>
    </message>
    <message>
        <source>backup in %1</source>
        <translation>%1 のバックアップ</translation>
    </message>
    <message>
        <source>added</source>
        <translation>追加</translation>
    </message>
    <message>
        <source>changed</source>
        <translation>変更</translation>
    </message>
    <message>
        <source>removed</source>
        <translation>削除</translation>
    </message>
    <message>
        <source>version %1</source>
        <translation>版 %1</translation>
    </message>
    <message>
        <source>version %1 (changed outside velmora-cli); the run changed nothing more</source>
        <translation>版 %1（velmora-cli の外での変更）。今回の実行で変わったものはほかにありません</translation>
    </message>
    <message>
        <source>no new version: nothing changed</source>
        <translation>新しい版はありません（変更なし）</translation>
    </message>
    <message>
        <source> (%1)</source>
        <translation>: %1</translation>
    </message>
    <message>
        <source>cannot write to standard output</source>
        <translation>標準出力に書き込めません</translation>
    </message>
    <message>
        <source>cannot write &quot;%1&quot;: it is a folder</source>
        <translation>&quot;%1&quot; に書き込めません（フォルダーです）</translation>
    </message>
    <message>
        <source>standard output</source>
        <translation>標準出力</translation>
    </message>
    <message>
        <source>the output &quot;%1&quot; is the person list itself; nothing was written</source>
        <translation>出力先 &quot;%1&quot; は人員リストそのものです。何も書き込んでいません</translation>
    </message>
    <message>
        <source>unknown encoding &quot;%1&quot; (e.g. UTF-8, Shift_JIS)</source>
        <translation>&quot;%1&quot; という文字コードは使えません（例: UTF-8、Shift_JIS）</translation>
    </message>
    <message>
        <source>the list is UTF-8 text, which this system&apos;s encoding reads otherwise: name it with --encoding UTF-8</source>
        <translation>リストは UTF-8 のテキストで、このシステムの文字コードでは正しく読めません。--encoding UTF-8 を指定してください</translation>
    </message>
    <message>
        <source>records: %1 / %2 (%3/s)</source>
        <translation>レコード: %1 / %2（%3件/秒）</translation>
    </message>
    <message>
        <source>name its encoding with --encoding (e.g. UTF-8, or Shift_JIS for a list saved by Japanese Excel)</source>
        <translation>--encoding で文字コードを指定してください（例: UTF-8。日本語版 Excel で保存したリストは Shift_JIS）</translation>
    </message>
    <message>
        <source>is it in another encoding?</source>
        <translation>別の文字コードではありませんか</translation>
    </message>
    <message>
        <source>%1 records, %2 photos, %3 image errors: %4</source>
        <translation>レコード %1 件、写真 %2 枚、画像エラー %3 件: %4</translation>
    </message>
    <message>
        <source>update needs --into CLONE, a clone of a central repository</source>
        <translation>update には --into CLONE（中央リポジトリのクローン）が必要です</translation>
    </message>
    <message>
        <source>update takes no address</source>
        <translation>update にアドレスは指定できません</translation>
    </message>
    <message>
        <source>%1: up to date (%2)</source>
        <translation>%1: 最新です（%2）</translation>
    </message>
    <message>
        <source>%1: %2 → %3</source>
        <translation>%1: %2 → %3</translation>
    </message>
    <message>
        <source>%1: holds versions the central repository lacks; left as it is (%2, there %3)</source>
        <translation>%1: 中央リポジトリにない版があるため、そのままにしました（%2、中央は %3）</translation>
    </message>
    <message>
        <source>%1: its folders were changed since its last version; left as it is (%2, there %3)</source>
        <translation>%1: 最後の版の後にフォルダーが変更されているため、そのままにしました（%2、中央は %3）</translation>
    </message>
    <message>
        <source>&quot;%1&quot; was not brought up to date: %2</source>
        <translation>&quot;%1&quot; を最新にできませんでした: %2</translation>
    </message>
    <message>
        <source>--encoding names the encoding of a person list (convert) or of a targets file (backup, apply, diff, restore)</source>
        <translation>--encoding は人員リスト（convert）か端末リスト（backup、apply、diff、restore）の文字コードを指定します</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation>%1（%2）</translation>
    </message>
    <message>
        <source> out of service: not backed up</source>
        <translation> 休止中（バックアップしていません）</translation>
    </message>
    <message>
        <source>restore --to ADDRESS sends one terminal&apos;s backup: give that terminal&apos;s address</source>
        <translation>restore --to ADDRESS は1台のバックアップを送ります。その端末のアドレスを1つ指定してください</translation>
    </message>
    <message>
        <source>--nightly takes the push, the report and the hooks from the fleet&apos;s nightly set-up: give --%1 there, or leave --nightly out</source>
        <translation>--nightly はプッシュ、レポート、フックをフリートの毎晩の設定から使います。--%1 はそちらで決めるか、--nightly を外してください</translation>
    </message>
    <message>
        <source>--nightly needs --into ROOT, the fleet whose nightly set-up it runs</source>
        <translation>--nightly には --into ROOT（毎晩の設定を使うフリート）が必要です</translation>
    </message>
    <message>
        <source>&quot;%1&quot; has no nightly set-up in %2: register the night again with velmora-fleet (毎晩のバックアップ…), or leave --nightly out</source>
        <translation>「%1」の毎晩の設定が %2 にありません。velmora-fleet の「毎晩のバックアップ…」でもう一度登録するか、--nightly を外してください</translation>
    </message>
</context>
<context>
    <name>diff</name>
    <message>
        <source>%n chars</source>
        <translation>%n文字</translation>
    </message>
    <message>
        <source>%n members</source>
        <translation>%n項目</translation>
    </message>
    <message>
        <source>%n items</source>
        <translation>%n個</translation>
    </message>
    <message>
        <source>%n digits</source>
        <translation>%n桁</translation>
    </message>
</context>
<context>
    <name>failure</name>
    <message>
        <source>not an IPv4 address; nothing was sent</source>
        <translation>IPv4 アドレスではありません（何も送信していません）</translation>
    </message>
    <message>
        <source>cancelled: the program was closing</source>
        <translation>取り消しました（プログラムの終了中）</translation>
    </message>
    <message>
        <source>cannot connect</source>
        <translation>接続できません</translation>
    </message>
    <message>
        <source>no answer for %1 s</source>
        <translation>%1秒間応答がありません</translation>
    </message>
    <message>
        <source>the answer did not end within %1 s</source>
        <translation>応答が%1秒以内に終わりません</translation>
    </message>
    <message>
        <source>the answer is too large</source>
        <translation>応答が大きすぎます</translation>
    </message>
    <message>
        <source>the connection was cut off</source>
        <translation>接続が途中で切れました</translation>
    </message>
    <message>
        <source>the terminal returned an error (HTTP %1)</source>
        <translation>端末がエラーを返しました（HTTP %1）</translation>
    </message>
    <message>
        <source>network error</source>
        <translation>通信エラー</translation>
    </message>
    <message>
        <source>the answer is not JSON</source>
        <translation>応答がJSONではありません</translation>
    </message>
    <message>
        <source>the terminal sent no settings (HTTP %1)</source>
        <translation>端末が設定を返しませんでした（HTTP %1）</translation>
    </message>
    <message>
        <source>could not be done</source>
        <translation>処理できませんでした</translation>
    </message>
    <message>
        <source>nothing had been applied yet</source>
        <translation>まだ何も反映していません</translation>
    </message>
    <message>
        <source>ui.json and %1 of %2 resources had been applied</source>
        <translation>ui.json とリソース %2 個中 %1 個を反映済み</translation>
    </message>
    <message>
        <source>%1 of %2 resources had been applied</source>
        <translation>リソース %2 個中 %1 個を反映済み</translation>
    </message>
    <message>
        <source>%1, %2</source>
        <translation>%1、%2</translation>
    </message>
    <message>
        <source>%1 at %2</source>
        <translation>%1（%2）</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>the version holds no backup of it</source>
        <translation>その版にこの端末のバックアップがありません</translation>
    </message>
    <message>
        <source>another program (process %1) is using the backup folder</source>
        <translation>別のプログラム（プロセス %1）がバックアップフォルダーを使用中です</translation>
    </message>
    <message>
        <source>another program is using the backup folder</source>
        <translation>別のプログラムがバックアップフォルダーを使用中です</translation>
    </message>
</context>
<context>
    <name>fleet</name>
    <message>
        <source>removed &quot;%1&quot;, left by a run that was killed</source>
        <translation>強制終了した実行が残した &quot;%1&quot; を削除しました</translation>
    </message>
    <message>
        <source>kept what %1 held as version %2: %3</source>
        <translation>%1 にあったものを版 %2 として残しました: %3</translation>
    </message>
    <message>
        <source>the terminals&apos; status began anew: the last one was damaged (%1)</source>
        <translation>端末の状態を最初から記録し直します。前回の記録が壊れていました（%1）</translation>
    </message>
    <message>
        <source>it did not finish within %1 s</source>
        <translation>%1秒以内に終わりませんでした</translation>
    </message>
    <message>
        <source>no answer for %1 s</source>
        <translation>%1秒間応答がありません</translation>
    </message>
    <message>
        <source>the update was stopped: %1; nothing was moved</source>
        <translation>更新を止めました（%1）。何も動かしていません</translation>
    </message>
    <message>
        <source>the update failed</source>
        <translation>更新に失敗しました</translation>
    </message>
    <message>
        <source>the restore was not recorded in the status: %1</source>
        <translation>復元を状態に記録できませんでした: %1</translation>
    </message>
    <message>
        <source>the backup cannot be used: %1</source>
        <translation>このバックアップは使えません: %1</translation>
    </message>
    <message>
        <source>there is no backup in &quot;%1&quot; (no ui.json)</source>
        <translation>&quot;%1&quot; にバックアップがありません（ui.json がありません）</translation>
    </message>
    <message>
        <source>the backup cannot be used: &quot;%1&quot; %2</source>
        <translation>このバックアップは使えません: &quot;%1&quot; %2</translation>
    </message>
</context>
<context>
    <name>help</name>
    <message>
        <source>  0    everything succeeded
</source>
        <translation>  0    すべて成功しました
</translation>
    </message>
    <message>
        <source>  1    a terminal failed, or standard output could not be written
  130  interrupted: the terminals in flight finished, the others were skipped
</source>
        <translation>  1    端末が失敗したか、標準出力に書き込めませんでした
  130  中断しました。実行中の端末は最後まで処理し、残りは実行していません
</translation>
    </message>
    <message>
        <source>  1    standard output could not be written
</source>
        <translation>  1    標準出力に書き込めませんでした
</translation>
    </message>
    <message>
        <source>  --dir DIR        the backup directory (default: data)
  --json           a JSON line instead of text
</source>
        <translation>  --dir DIR        バックアップフォルダー（既定: data）
  --json           テキストの代わりに JSON 1行で出力します
</translation>
    </message>
    <message>
        <source>  1    a photo had an image error, or standard output could not be written
  130  interrupted: the registration file was not written
</source>
        <translation>  1    写真に画像エラーがあったか、標準出力に書き込めませんでした
  130  中断しました。登録ファイルは書き出していません
</translation>
    </message>
    <message>
        <source>
&apos;velmora-cli COMMAND --help&apos; tells more about one.

</source>
        <translation>
各コマンドの詳細は &apos;velmora-cli コマンド --help&apos; で表示します。

</translation>
    </message>
    <message>
        <source>Usage: velmora-cli %1

%2

Options:
%3
Examples:
%4
Exit status:
%5</source>
        <translation>使い方: velmora-cli %1

%2

オプション:
%3
例:
%4
終了ステータス:
%5</translation>
    </message>
    <message>
        <source>  2    bad input (an address, a targets file, an option, a missing or damaged
       backup, a backup directory in use, a version the history does not hold):
       nothing was sent and nothing was written
</source>
        <translation>  2    入力の誤り（アドレス、端末リスト、オプション、バックアップがない・壊れて
       いる、バックアップフォルダーが使用中、履歴にない版）。何も送信せず、何も
       書き込んでいません
</translation>
    </message>
    <message>
        <source>  1    standard output could not be written (a reader that leaves early, as
       head does, is no failure: the command ends quietly with 0)
</source>
        <translation>  1    標準出力に書き込めませんでした（head のように途中で読むのをやめるのは失
       敗ではありません。そのときは 0 で静かに終わります）
</translation>
    </message>
    <message>
        <source>Exit status:
  0    everything succeeded
  1    a terminal failed, a diff found a difference, a photo had an image
       error, a terminal is stale, or standard output could not be written
  2    bad input (an address, a targets file, an option, a missing or damaged
       backup, a backup directory in use, a version the history does not hold):
       nothing was sent and nothing was written
  4    a fleet backup&apos;s version could not be made, its status recorded or its
       push made
  8    a fleet backup&apos;s --on-failure or --on-change command failed or ran out
       of time (4 and 8 add to 1 and to each other: 5 is a terminal and the
       push, and so on)
  130  interrupted: the terminals in flight finished, the others were skipped
</source>
        <translation>終了ステータス:
  0    すべて成功しました
  1    端末が失敗した、diff で差分が見つかった、写真に画像エラーがあった、端末
       が古い、または標準出力に書き込めませんでした
  2    入力の誤り（アドレス、端末リスト、オプション、バックアップがない・壊れて
       いる、バックアップフォルダーが使用中、履歴にない版）。何も送信せず、何も
       書き込んでいません
  4    フリートのバックアップで、版の作成、状態の記録、またはプッシュができませ
       んでした
  8    フリートのバックアップで、--on-failure または --on-change のコマンドが失
       敗したか時間切れになりました（4 と 8 は 1 や互いに足し合わされます。5 は
       端末とプッシュの失敗、など）
  130  中断しました。実行中の端末は最後まで処理し、残りは実行していません
</translation>
    </message>
    <message>
        <source>  1    a terminal failed, or standard output could not be written
  4    (a fleet) the version could not be made, the status recorded, the push
       made or the report written
  8    (a fleet) --on-failure or --on-change failed or ran out of time 4 and 8
       add to 1 and to each other: 5 is a terminal and the push, and so on
  130  interrupted: the terminals in flight finished, the others were skipped
</source>
        <translation>  1    端末が失敗したか、標準出力に書き込めませんでした
  4    （フリート）版の作成、状態の記録、プッシュ、またはレポートの書き出しがで
       きませんでした
  8    （フリート）--on-failure または --on-change が失敗したか時間切れになりま
       した。4 と 8 は 1 や互いに足し合わされます（5 は端末とプッシュの失敗、な
       ど）
  130  中断しました。実行中の端末は最後まで処理し、残りは実行していません
</translation>
    </message>
    <message>
        <source>Sends a backup to terminals. The backup is read and checked whole before
anything is sent, so a damaged one is refused with nothing sent.</source>
        <translation>バックアップを端末に送ります。送る前にバックアップ全体を読んで確かめるので、壊
れたバックアップは何も送らずに受け付けません。</translation>
    </message>
    <message>
        <source>  --dir DIR        the backup to send (default: data)
  --targets FILE   the terminals, one per line (- for standard input)
  --jobs N         terminals at once (default: 4)
  --timeout S      seconds a terminal may stay silent (default: 10)
  --wait S         seconds to wait for a backup directory another process is
                   using (default: 10)
  --json           JSON lines instead of text
</source>
        <translation>  --dir DIR        送るバックアップ（既定: data）
  --targets FILE   端末。1行に1台（- で標準入力）
  --jobs N         同時に処理する端末の数（既定: 4）
  --timeout S      端末が無応答でよい秒数（既定: 10）
  --wait S         他のプロセスが使っているバックアップフォルダーを待つ秒数（既
                   定: 10）
  --json           テキストの代わりに JSON 行で出力します
</translation>
    </message>
    <message>
        <source>Shows what differs between a terminal and a backup, by value: numbers by their
value, members in any order; text shown as text, long values shortened with
their length, and the start-up logo as a picture (format, size, whether the
pixels differ). A first line names the two sides. With --targets, every
terminal of a fleet is compared with one backup (a golden template). With
--into, the backup is the terminal&apos;s in a version of the fleet&apos;s history; with
--against too, two versions are compared, offline, and without an address,
every terminal that differs between them is listed. REV is anything git
understands (a short id, HEAD~3, a tag) or a date: 2026-12-15 (the end of that
day), 2026-12-15 02:00, 2026-12-15T02:00+09:00; local time unless a zone is
given. A date means the last version made on or before it; versions are made
only when something changed.</source>
        <translation>端末とバックアップの違いを値で比べて表示します。数は値で、メンバーは順序に関係
なく比べます。テキストはテキストとして表示し、長い値は長さを添えて短くします。
起動ロゴは画像として比べます（形式、サイズ、画素が違うかどうか）。最初の行で比
べる2つを示します。--targets を付けると、フリートの全端末を1つのバックアップ
（基準のテンプレート）と比べます。--into を付けると、フリートの履歴のある版にあ
るその端末のバックアップと比べます。さらに --against を付けると2つの版をオフラ
インで比べ、アドレスを省くと、その間で違いのある端末をすべて表示します。REV に
は git が分かるもの（短い ID、HEAD~3、タグ）か日時を指定します: 2026-12-15（そ
の日の終わり）、2026-12-15 02:00、2026-12-15T02:00+09:00。タイムゾーンがなけれ
ば現地時刻です。日時はその時点までに作られた最後の版を指し、版は何かが変わった
ときだけ作られます。</translation>
    </message>
    <message>
        <source>  1    a difference was found, the terminal could not be read, or standard
       output could not be written
</source>
        <translation>  1    差分が見つかった、端末を読めなかった、または標準出力に書き込めませんでし
       た
</translation>
    </message>
    <message>
        <source>Shows each terminal of a fleet as its last backup run left it, worst first:
failing (most runs in a row first), never backed up, stale, ok; with its last
success, its last change and the version that made it, and why it has been
failing. Every fleet backup with history records it, on a branch of its own
beside the versions (velmora-status/BRANCH), which --push sends along. In a
clone, fetch that branch first. With --stale, a terminal that has had no
success for HOURS (or never) is stale, and the exit status is 1: for a
monitoring system to poll.</source>
        <translation>フリートの各端末を、最後のバックアップ実行の結果で、悪いものから順に表示します:
失敗中（連続回数の多い順）、未バックアップ、古い、正常。あわせて最後の成功、最
後の変更とそれを作った版、失敗している理由を表示します。状態は履歴付きのフリー
トのバックアップが毎回記録し、版とは別のブランチ（velmora-status/BRANCH）に置き
ます。--push はこれも送ります。クローンでは先にそのブランチを取得してください。
--stale を付けると、HOURS 時間成功していない（または一度も成功していない）端末
を古いとし、終了ステータスを 1 にします（監視システムからの定期確認用）。</translation>
    </message>
    <message>
        <source>  --into ROOT      a fleet&apos;s backups with their history
  --stale HOURS    no success for this long (or never) is stale, and exit
                   status 1
  --branch NAME    the status of another site&apos;s branch (in a clone of a central
                   repository)
  --json           JSON lines instead of text
</source>
        <translation>  --into ROOT      フリートのバックアップと履歴
  --stale HOURS    この時間成功していない（または一度もない）端末を古いとし、終
                   了ステータスを 1 にします
  --branch NAME    別の拠点のブランチの状態（中央リポジトリのクローンで）
  --json           テキストの代わりに JSON 行で出力します
</translation>
    </message>
    <message>
        <source>  1    (with --stale) a terminal is stale, or standard output could not be
       written
</source>
        <translation>  1    （--stale のとき）古い端末があるか、標準出力に書き込めませんでした
</translation>
    </message>
    <message>
        <source>Writes a fleet&apos;s report into DIR: static pages that open in any browser, from a
folder or a web server, with no script and no network. index.html shows every
terminal worst first, with its state, last success, last change and why it has
been failing; each terminal&apos;s page shows the versions that changed it, newest
first, with their differences, the start-up logo before and after as pictures,
and the nights it failed. With --template, each terminal is compared with that
backup too. DIR is replaced whole once the new report is complete.</source>
        <translation>フリートのレポートを DIR に書き出します。どのブラウザーでも、フォルダーからでも
Web サーバーからでも開ける静的なページで、スクリプトもネットワークも使いませ
ん。index.html は全端末を悪いものから順に、状態、最後の成功、最後の変更、失敗の
理由とともに示します。端末ごとのページは、その端末を変えた版を新しい順に、その
差分、起動ロゴの変更前後の画像、失敗した夜とともに示します。--template を付ける
と、各端末をそのバックアップとも比べます。DIR は新しいレポートができあがってか
ら丸ごと置き換えます。</translation>
    </message>
    <message>
        <source>Lists the versions of a fleet&apos;s backups, newest first: short id, local time,
summary. With an address, only the versions that changed that terminal&apos;s
backup, each with the files it changed. In a clone of a central repository,
--branch lists another site&apos;s versions.</source>
        <translation>フリートのバックアップの版を新しい順に一覧します: 短い ID、現地時刻、概要。アド
レスを付けると、その端末のバックアップを変えた版だけを、変わったファイルととも
に表示します。中央リポジトリのクローンでは、--branch で別の拠点の版を一覧できま
す。</translation>
    </message>
    <message>
        <source>  --into ROOT      a fleet&apos;s backups with their history
  --branch NAME    the versions of this branch (default: ROOT&apos;s own)
  --at REV         the versions up to this one (or up to a date, e.g.
                   2026-12-15)
  --json           JSON lines instead of text
</source>
        <translation>  --into ROOT      フリートのバックアップと履歴
  --branch NAME    このブランチの版（既定: ROOT 自身のブランチ）
  --at REV         この版まで（または日時まで。例: 2026-12-15）の版
  --json           テキストの代わりに JSON 行で出力します
</translation>
    </message>
    <message>
        <source>Puts each terminal back to its own backup in a version of the fleet&apos;s history.
Every backup is read from the history (never from the folders) and checked
whole before anything is sent.</source>
        <translation>各端末を、フリートの履歴のある版にあるその端末自身のバックアップに戻します。バ
ックアップはすべて履歴から（フォルダーからではなく）読み、何かを送る前に全体を
確かめます。</translation>
    </message>
    <message>
        <source>Writes a terminal&apos;s backup in a version of the fleet&apos;s history as a plain
backup directory, for apply to send to another terminal. OUT is replaced whole;
a folder holding anything but a backup is left alone.</source>
        <translation>フリートの履歴のある版にある端末のバックアップを、普通のバックアップフォルダー
として書き出します。apply で別の端末に送るためです。OUT は丸ごと置き換えます。
バックアップ以外のものがあるフォルダーには手を付けません。</translation>
    </message>
    <message>
        <source>Deletes a backup. A directory that holds anything but a backup&apos;s own files is
left alone.</source>
        <translation>バックアップを削除します。バックアップ自身のファイル以外のものがあるフォルダー
には手を付けません。</translation>
    </message>
    <message>
        <source>  --dir DIR        the backup directory (default: data)
  --wait S         seconds to wait for a backup directory another process is
                   using (default: 10)
</source>
        <translation>  --dir DIR        バックアップフォルダー（既定: data）
  --wait S         他のプロセスが使っているバックアップフォルダーを待つ秒数（既
                   定: 10）
</translation>
    </message>
    <message>
        <source>Reads and checks every file of a backup: what apply would refuse, check
refuses.</source>
        <translation>バックアップのすべてのファイルを読んで確かめます。apply が受け付けないものは
check も受け付けません。</translation>
    </message>
    <message>
        <source>Turns a person list into a registration file (default: output.wds), photos as
base64 JPEG. The list is CSV text in the system&apos;s encoding, twelve columns:
surname, given name, age, gender, telephone, e-mail, address, whitelist,
blacklist, photo path, remark, user ID, under the Japanese header row
  姓,名,年齢,性別,電話番号,メールアドレス,住所,ホワイトリスト,
  ブラックリスト,画像パス,備考,ユーザID
Relative photo paths are read from the working directory.</source>
        <translation>人員リストを登録ファイル（既定: output.wds）に変換します。写真は base64 の JPEG
にします。リストはシステムの文字コードの CSV で、12列です: 姓、名、年齢、性別、
電話番号、メールアドレス、住所、ホワイトリスト、ブラックリスト、画像パス、備
考、ユーザID。1行目は日本語の見出し行です。
  姓,名,年齢,性別,電話番号,メールアドレス,住所,ホワイトリスト,
  ブラックリスト,画像パス,備考,ユーザID
相対パスの写真は作業フォルダーから読みます。</translation>
    </message>
    <message>
        <source>  -o, --output F   the registration file; - for standard output; a device or
                   pipe is written into
  --jobs N         photos at once (default: one per core)
  --encoding NAME  the list&apos;s encoding, e.g. UTF-8 (drops Excel&apos;s byte-order
                   mark) or Shift_JIS
  --json           a JSON line instead of text
</source>
        <translation>  -o, --output F   登録ファイル。- で標準出力。デバイスやパイプにはそのまま書き
                   込みます
  --jobs N         同時に処理する写真の数（既定: コア数）
  --encoding NAME  リストの文字コード。例: UTF-8（Excel の BOM を取り除きます
                   ）、Shift_JIS
  --json           テキストの代わりに JSON 1行で出力します
</translation>
    </message>
    <message>
        <source>Usage: velmora-cli COMMAND [options] [arguments]

Backs up, compares and applies the UI settings of Velmora terminals, and turns
person lists into registration files.

Commands:
</source>
        <translation>使い方: velmora-cli コマンド [オプション] [引数]

Velmora 端末の UI 設定をバックアップ・比較・反映し、人員リストを登録ファイルに
変換します。

コマンド:
</translation>
    </message>
    <message>
        <source>  --dir DIR        the backup to compare with (default: data)
  --targets FILE   the terminals to compare with it, one per line (- for
                   standard input)
  --jobs N         terminals at once (default: 4)
  --into ROOT      a fleet&apos;s backups with their history
  --at REV         the version to compare
  --branch NAME    another site&apos;s branch, in a clone of a central repository
  --against REV2   the version to compare it with, instead of the terminal
  --full           long values whole, instead of their head and length
  --timeout S      seconds the terminal may stay silent (default: 10)
  --json           JSON lines instead of text
</source>
        <translation>  --dir DIR        比べるバックアップ（既定: data）
  --targets FILE   それと比べる端末。1行に1台（- で標準入力）
  --jobs N         同時に処理する端末の数（既定: 4）
  --into ROOT      フリートのバックアップと履歴
  --at REV         比べる版
  --branch NAME    別の拠点のブランチ（中央リポジトリのクローンで）
  --against REV2   端末の代わりに比べる相手の版
  --full           長い値も省略せずに全体を表示します
  --timeout S      端末が無応答でよい秒数（既定: 10）
  --json           テキストの代わりに JSON 行で出力します
</translation>
    </message>
    <message>
        <source>  --into ROOT      a fleet&apos;s backups with their history
  --at REV         the version: a short id, HEAD~3, a tag, or a date (the last
                   version made on or before it, e.g. 2026-12-15 02:00;
                   versions are made only on change)
  --branch NAME    another site&apos;s branch, in a clone of a central repository
  --dir OUT        the backup directory to write
  --wait S         seconds to wait for a backup directory another process is
                   using (default: 10)
  --json           a JSON line instead of text
</source>
        <translation>  --into ROOT      フリートのバックアップと履歴
  --at REV         版: 短い ID、HEAD~3、タグ、または日時（その時点までの最後の
                   版。例: 2026-12-15 02:00。版は変更があったときだけ作られま
                   す）
  --branch NAME    別の拠点のブランチ（中央リポジトリのクローンで）
  --dir OUT        書き出すバックアップフォルダー
  --wait S         他のプロセスが使っているバックアップフォルダーを待つ秒数（既
                   定: 10）
  --json           テキストの代わりに JSON 1行で出力します
</translation>
    </message>
    <message>
        <source>Brings a clone of a central repository up to date: fetches every site&apos;s
versions and status, then moves each branch of the clone that the central
repository moved on, with its folders, when the clone holds nothing the central
repository lacks and its folders were not changed by hand. For people who do not
use git; a night run in the clone waits for it, and it for the night.</source>
        <translation>中央リポジトリのクローンを最新にします。全拠点の版と状態を取得し、中央リポジト
リで進んだクローンのブランチを、フォルダーとともに進めます。ただし、クローンに
中央リポジトリにない版があるときや、フォルダーが手で変えられているときは進めま
せん。git を使わない人のためのコマンドです。クローンで夜間のバックアップが動い
ているときは、その終わりを待ちます。</translation>
    </message>
    <message>
        <source>  --into CLONE     a clone of a central repository (git clone)
  --timeout S      seconds the central repository may stay silent (default: 10;
                   12 times that in all)
  --wait S         seconds to wait for a night that runs in the clone
                   (default: 10)
  --json           JSON lines instead of text
</source>
        <translation>  --into CLONE     中央リポジトリのクローン（git clone で作ったもの）
  --timeout S      中央リポジトリが無応答でよい秒数（既定: 10。全体ではその12
                   倍）
  --wait S         クローンで動いている夜間のバックアップを待つ秒数（既定: 10）
  --json           テキストの代わりに JSON 行で出力します
</translation>
    </message>
    <message>
        <source>  1    the clone could not be brought up to date, or standard output could
       not be written
</source>
        <translation>  1    クローンを最新にできなかったか、標準出力に書き込めませんでした
</translation>
    </message>
    <message>
        <source>Targets file (--targets FILE, or - for standard input):
  one terminal per line: four numbers from 0 to 255 and an optional :port
  (default 80), e.g.
      192.168.10.21        # entrance, a comment after the address
      192.168.10.22:8080
  Blank lines and lines starting with # are skipped; LF, CR LF and CR line
  ends are read. A terminal listed twice, however written (127.0.0.1 and
  127.0.0.1:80), is refused. The file is UTF-8, UTF-16 with its byte-order mark,
  or in the system&apos;s code page; --encoding NAME names another (e.g. Shift_JIS).
</source>
        <translation>端末リスト（--targets FILE、- で標準入力）:
  1行に端末1台: 0〜255 の4つの数と、省略できる :ポート（既定 80）。例:
      192.168.10.21        # 入口（アドレスの後ろはコメント）
      192.168.10.22:8080
  空行と # で始まる行は読み飛ばします。改行は LF、CR LF、CR のどれでも読めま
  す。同じ端末を2回書くと（127.0.0.1 と 127.0.0.1:80 のように書き方が違っても）
  受け付けません。文字コードは UTF-8、BOM 付きの UTF-16、またはシステムの文字
  コードです。それ以外は --encoding NAME で指定します（例: Shift_JIS）。
</translation>
    </message>
    <message>
        <source>  --dir DIR        the backup directory of one terminal (default: data)
  --targets FILE   the fleet&apos;s terminals, one per line (- for standard input)
  --into ROOT      the folder that holds the fleet&apos;s backups and their history
  --jobs N         terminals at once (default: 4)
  --push REMOTE    then push the history&apos;s branch to REMOTE: a path or URL of a
                   bare repository, the name of a remote in ROOT&apos;s git
                   configuration, or - for the URL in the environment variable
                   VELMORA_PUSH_REMOTE (a login in it stays off the command
                   line)
  --branch NAME    the branch of a new ROOT&apos;s history (default: main); a site
                   that shares a central repository with others uses its own.
                   ROOT keeps it: later runs need not repeat it
  --no-history     plain folders: no version is made
  --on-failure CMD after the history step, run CMD (sh -c; cmd /c on Windows)
                   if a terminal, the commit or the push failed
  --on-change CMD  after the history step, run CMD if the run made a version (a
                   hand edit&apos;s too)
  --on-new-failure CMD
                   run CMD only if a terminal failed that did not the night
                   before, or the push failed: a known-dead terminal does not
                   mail every night. Each hook gets VELMORA_FAILED,
                   VELMORA_NEWLY_FAILED, VELMORA_RECOVERED and VELMORA_CHANGED
                   (addresses), VELMORA_VERSION, VELMORA_PUSH (done, failed, not
                   asked), VELMORA_ROOT, VELMORA_RESULTS (a JSON file of every
                   terminal&apos;s result) and VELMORA_SUMMARY (the night told in
                   the user&apos;s language, for a mail); each may run for 60 s
  --report DIR     then write the fleet&apos;s report into DIR (see report), with
                   --template DIR
  --nightly        the push, the report and the hooks that velmora-fleet keeps
                   for ROOT in the user&apos;s own configuration folder: what the
                   nightly entry it registers runs
  --timeout S      seconds a terminal or the push may stay silent (default: 10;
                   12 times that in all)
  --wait S         seconds to wait for a backup directory another process is
                   using (default: 10)
  --json           JSON lines instead of text
</source>
        <translation>  --dir DIR        端末1台のバックアップフォルダー（既定: data）
  --targets FILE   フリートの端末。1行に1台（- で標準入力）
  --into ROOT      フリートのバックアップと履歴を置くフォルダー
  --jobs N         同時に処理する端末の数（既定: 4）
  --push REMOTE    その後、履歴のブランチを REMOTE にプッシュします。REMOTE は
                   bare リポジトリのパスか URL、ROOT の git 設定にあるリモート
                   の名前、または - （環境変数 VELMORA_PUSH_REMOTE の URL。ログ
                   イン情報をコマンドラインに出さずに済みます）
  --branch NAME    新しい ROOT の履歴のブランチ（既定: main）。中央リポジトリを
                   他の拠点と共有する拠点は自分のブランチを使います。ROOT が覚
                   えるので、次回からは不要です
  --no-history     ただのフォルダーにします。版は作りません
  --on-failure CMD 履歴の処理の後、端末、コミット、またはプッシュが失敗していた
                   ら CMD を実行します（sh -c。Windows では cmd /c）
  --on-change CMD  履歴の処理の後、版ができていたら CMD を実行します（手での変
                   更の版も含む）
  --on-new-failure CMD
                   前の夜は失敗していなかった端末が失敗したときか、プッシュが失
                   敗したときだけ CMD を実行します。止まったままの端末のために
                   毎晩メールが出ることはありません。どのフックにも
                   VELMORA_FAILED、VELMORA_NEWLY_FAILED、VELMORA_RECOVERED、
                   VELMORA_CHANGED（アドレス）、VELMORA_VERSION、VELMORA_PUSH
                   （done、failed、not asked）、VELMORA_ROOT、VELMORA_RESULTS
                   （全端末の結果の JSON ファイル）、VELMORA_SUMMARY（その夜の
                   結果をユーザーの言語で書いたメール用のテキスト）を渡します。
                   実行できるのはそれぞれ60秒までです
  --report DIR     その後、フリートのレポートを DIR に書き出します（report を参
                   照）。--template DIR も使えます
  --nightly        velmora-fleet がこのユーザーの設定フォルダーに ROOT ごとに保
                   存したプッシュ、レポート、フックを使います（velmora-fleet
                   が登録する毎晩のエントリが実行するものです）
  --timeout S      端末やプッシュが無応答でよい秒数（既定: 10。全体ではその12
                   倍）
  --wait S         他のプロセスが使っているバックアップフォルダーを待つ秒数（既
                   定: 10）
  --json           テキストの代わりに JSON 行で出力します
</translation>
    </message>
    <message>
        <source>  --into ROOT      a fleet&apos;s backups with their history
  --at REV         the version to put back: a short id, HEAD~3, a tag, or a
                   date (the last version made on or before it, e.g.
                   2026-12-15; versions are made only on change)
  --branch NAME    another site&apos;s branch, in a clone of a central repository
  --targets FILE   the terminals, one per line (- for standard input)
  --skip-missing   put back the terminals the version holds; the others fail,
                   with nothing sent (without it, the whole restore is refused)
  --to ADDRESS     send the one terminal&apos;s backup to this address instead: a
                   replacement unit
  --jobs N         terminals at once (default: 4)
  --timeout S      seconds a terminal may stay silent (default: 10)
  --json           JSON lines instead of text
</source>
        <translation>  --into ROOT      フリートのバックアップと履歴
  --at REV         戻す版: 短い ID、HEAD~3、タグ、または日時（その時点までの最
                   後の版。例: 2026-12-15。版は変更があったときだけ作られます）
  --branch NAME    別の拠点のブランチ（中央リポジトリのクローンで）
  --targets FILE   端末。1行に1台（- で標準入力）
  --skip-missing   版にバックアップがある端末だけを戻します。ない端末は何も送ら
                   ずに失敗とします（付けないと、復元全体を受け付けません）
  --to ADDRESS     その1台のバックアップを、代わりにこのアドレスに送ります（交
                   換した端末に）
  --jobs N         同時に処理する端末の数（既定: 4）
  --timeout S      端末が無応答でよい秒数（既定: 10）
  --json           テキストの代わりに JSON 行で出力します
</translation>
    </message>
    <message>
        <source>  --into ROOT      a fleet&apos;s backups with their history
  --out DIR        the report&apos;s folder
  --title NAME     the fleet&apos;s name on the pages (default: the branch&apos;s name,
                   when it is not main)
  --branch NAME    another site&apos;s branch, in a clone of a central repository
  --template DIR   a golden backup to compare every terminal with
  --stale HOURS    no success for this long (or never) is stale
</source>
        <translation>  --into ROOT      フリートのバックアップと履歴
  --out DIR        レポートのフォルダー
  --title NAME     ページに載せるフリートの名前（既定: main 以外ならブランチ
                   名）
  --branch NAME    別の拠点のブランチ（中央リポジトリのクローンで）
  --template DIR   全端末と比べる基準のバックアップ
  --stale HOURS    この時間成功していない（または一度もない）端末を古いとします
</translation>
    </message>
    <message>
        <source>Reads a terminal&apos;s UI configuration and its six UI resources into a backup
directory (default: data), or each terminal of a fleet into ROOT/&lt;address, &quot;:&quot;
as &quot;_&quot;&gt;. A backup replaces the earlier one whole, or not at all; a failed fleet
backup leaves the terminal&apos;s last folder as it was. ROOT is a git repository:
each fleet backup that changed something becomes a version, one commit named
&quot;backup: N ok, M failed&quot; with a line per terminal (see history, diff --at,
restore, export). What was changed in ROOT by hand since is kept first, as a
version &quot;changed outside velmora-cli&quot;. A version holds the terminals&apos; folders
and their seven files, nothing else, on ROOT&apos;s one branch. ROOT may not be the
working directory, a folder above it or the home folder; --into makes ROOT
itself, never a missing folder above it. ROOT is a fleet&apos;s folder that velmora
made, an empty folder or a new one: another repository, a .git folder and a
folder inside a repository or a fleet are refused. Addresses given with --into
are backed up alone: the fleet&apos;s other terminals keep their status. A backup
directory inside a ROOT is written by --into only.</source>
        <translation>端末の UI 設定と6つの UI リソースをバックアップフォルダー（既定: data）に読み込
みます。フリートの場合は、各端末を ROOT/&lt;アドレス、「:」は「_」&gt; に読み込みます
。バックアップは前回のものを丸ごと置き換えるか、まったく変えないかのどちらかです
。フリートのバックアップに失敗した端末は、前回のフォルダーがそのまま残ります。RO
OT は git リポジトリです。何かが変わったフリートのバックアップは1つの版になりま
す（「backup: N ok, M failed」という名前のコミットで、端末ごとに1行。history、di
ff --at、restore、export を参照）。前回から ROOT を手で変えた分は、先に「changed
outside velmora-cli」という版として残します。版が持つのは端末のフォルダーとその7
つのファイルだけで、ROOT の1つのブランチに記録します。ROOT に作業フォルダー、そ
の上のフォルダー、ホームフォルダーは使えません。--into が作るのは ROOT そのもの
だけで、その上の足りないフォルダーは作りません。ROOT に使えるのは、velmora が作
ったフリートのフォルダー、空のフォルダー、新しいフォルダーだけです。ほかのリポジ
トリ、.git フォルダー、リポジトリやフリートの中のフォルダーは受け付けません。--i
nto とともに指定したアドレスは、その端末だけをバックアップします。フリートのほか
の端末の状態はそのまま残ります。ROOT の中のバックアップフォルダーに書き込めるの
は --into だけです。</translation>
    </message>
</context>
<context>
    <name>history</name>
    <message>
        <source>&quot;%1&quot; cannot name a branch</source>
        <translation>&quot;%1&quot; はブランチ名に使えません</translation>
    </message>
    <message>
        <source>&quot;%1&quot; cannot name a branch: velmora-status/ holds the terminals&apos; status of each branch</source>
        <translation>&quot;%1&quot; はブランチ名に使えません（velmora-status/ には各ブランチの端末の状態を置きます）</translation>
    </message>
    <message>
        <source>&quot;%1&quot; holds no backup history (it is not a git repository)</source>
        <translation>&quot;%1&quot; にバックアップの履歴がありません（git リポジトリではありません）</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is a bare repository, not a fleet&apos;s backups</source>
        <translation>&quot;%1&quot; は bare リポジトリで、フリートのバックアップではありません</translation>
    </message>
    <message>
        <source>&quot;%1&quot; names no branch for its versions and HEAD is detached; check out the branch its versions belong on (git -C &quot;%1&quot; checkout main)</source>
        <translation>&quot;%1&quot; には版のブランチの記録がなく、HEAD がどのブランチにもありません。版のあるブランチをチェックアウトしてください（git -C &quot;%1&quot; checkout main）</translation>
    </message>
    <message>
        <source>the versions in &quot;%1&quot; are on branch &quot;%2&quot;, and a fleet&apos;s folder keeps one branch; give --branch %2, or none (--branch %3 is for a new folder)</source>
        <translation>&quot;%1&quot; の版はブランチ &quot;%2&quot; にあり、フリートのフォルダーが持てるブランチは1つです。--branch %2 を指定するか、指定しないでください（--branch %3 は新しいフォルダー用です）</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not on its branch &quot;%2&quot; (%3), and its folders differ from that branch&apos;s last version; put it back with: git -C &quot;%1&quot; checkout %2</source>
        <translation>&quot;%1&quot; がブランチ &quot;%2&quot; にありません（%3）。フォルダーもそのブランチの最後の版と違います。次で戻してください: git -C &quot;%1&quot; checkout %2</translation>
    </message>
    <message>
        <source>&quot;%1&quot; has no branch &quot;%2&quot;</source>
        <translation>&quot;%1&quot; にブランチ &quot;%2&quot; はありません</translation>
    </message>
    <message>
        <source>no version of &quot;%1&quot; was made on or before %2: the first is from %3 (versions are made only when something changed)</source>
        <translation>&quot;%1&quot; には %2 以前の版がありません。最初の版は %3 です（版は変更があったときだけ作られます）</translation>
    </message>
    <message>
        <source>&quot;%1&quot; has no version yet</source>
        <translation>&quot;%1&quot; にはまだ版がありません</translation>
    </message>
    <message>
        <source>&quot;%1&quot; names no version in &quot;%2&quot;</source>
        <translation>&quot;%1&quot; は &quot;%2&quot; の版を指していません</translation>
    </message>
    <message>
        <source>changed outside velmora-cli</source>
        <translation>velmora-cli の外での変更</translation>
    </message>
    <message>
        <source>backups as found when the history began</source>
        <translation>履歴を始めたときにあったバックアップ</translation>
    </message>
    <message>
        <source>%1 and %2 more</source>
        <translation>%1 ほか %2 台</translation>
    </message>
    <message>
        <source>backup: %1 ok, %2 failed</source>
        <translation>バックアップ: 成功 %1、失敗 %2</translation>
    </message>
    <message>
        <source>, %1 skipped</source>
        <translation>、未実行 %1</translation>
    </message>
    <message>
        <source>; changed %1</source>
        <translation>。変更 %1</translation>
    </message>
    <message>
        <source>; failed %1</source>
        <translation>。失敗 %1</translation>
    </message>
    <message>
        <source>&quot;%1&quot; kept as in the last version: %2</source>
        <translation>&quot;%1&quot; は前の版のままにしました: %2</translation>
    </message>
    <message>
        <source>and %1 more</source>
        <translation>ほか %1 件</translation>
    </message>
    <message>
        <source>not in the history, being no terminal&apos;s backup: %1 (in &quot;%2&quot;)</source>
        <translation>端末のバックアップではないので履歴に入れていません: %1（&quot;%2&quot; 内）</translation>
    </message>
    <message>
        <source>&quot;%1&quot; has no remote &quot;origin&quot;: it is not a clone of a central repository</source>
        <translation>&quot;%1&quot; にはリモート &quot;origin&quot; がありません。中央リポジトリのクローンではありません</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a date that can be read: write it as 2026-12-15 or 2026/12/15, with a time if need be (2026-12-15 02:00, 2026-12-15T02:00+09:00)</source>
        <translation>&quot;%1&quot; は日付として読めません。2026-12-15 や 2026/12/15 のように書いてください。時刻も付けられます（2026-12-15 02:00、2026-12-15T02:00+09:00）</translation>
    </message>
    <message>
        <source>cannot push to %1: %2</source>
        <translation>%1 にプッシュできません: %2</translation>
    </message>
    <message>
        <source>it did not finish within %1 s</source>
        <translation>%1秒以内に終わりませんでした</translation>
    </message>
    <message>
        <source>no answer for %1 s</source>
        <translation>%1秒間応答がありません</translation>
    </message>
    <message>
        <source>the push to %1 was stopped: %2; the version stays here and goes with the next push</source>
        <translation>%1 へのプッシュを止めました: %2。版はここに残り、次のプッシュで送られます</translation>
    </message>
    <message>
        <source>the push to %1 failed</source>
        <translation>%1 へのプッシュに失敗しました</translation>
    </message>
    <message>
        <source>nothing to push to %1: the history has no version yet</source>
        <translation>%1 にプッシュするものがありません: 履歴にまだ版がありません</translation>
    </message>
    <message>
        <source>cannot push to %1: there is no repository there</source>
        <translation>%1 にプッシュできません: そこにリポジトリがありません</translation>
    </message>
    <message>
        <source>%1 holds version %2 of branch &quot;%3&quot; already: nothing new to push</source>
        <translation>%1 はブランチ「%3」の版 %2 をすでに持っています: 新しくプッシュするものはありません</translation>
    </message>
    <message>
        <source>nothing was sent to %1: its branch &quot;%2&quot; holds versions that this history does not have (%3). Either make this folder a clone of %1 (git clone) and back up into the clone, or give each site its own branch with --branch NAME when its folder is made</source>
        <translation>%1 には何も送っていません: そのブランチ「%2」に、この履歴にない版があります（%3）。このフォルダーを %1 のクローン（git clone）にしてそこへバックアップするか、拠点ごとにフォルダーを作るときに --branch NAME で別のブランチにしてください</translation>
    </message>
    <message>
        <source>another site pushed there since, or the histories are unrelated</source>
        <translation>その後に別の拠点がプッシュしたか、無関係な履歴です</translation>
    </message>
    <message>
        <source>another site&apos;s, or an unrelated history</source>
        <translation>別の拠点の履歴か、無関係な履歴です</translation>
    </message>
    <message>
        <source>%1 refused the push: its branch &quot;%2&quot; moved on while this history was pushed (another site pushes to the same branch: give each site its own --branch)</source>
        <translation>%1 がプッシュを拒否しました: プッシュ中にブランチ「%2」が進みました（別の拠点が同じブランチにプッシュしています。拠点ごとに --branch で別のブランチにしてください）</translation>
    </message>
    <message>
        <source>%1 refused the push of branch &quot;%2&quot;: %3; if another site pushes to the same branch, give each site its own --branch</source>
        <translation>%1 がブランチ「%2」のプッシュを拒否しました: %3。別の拠点が同じブランチにプッシュしているなら、拠点ごとに --branch で別のブランチにしてください</translation>
    </message>
    <message>
        <source>pushed to %1: it holds version %2 of branch &quot;%3&quot;</source>
        <translation>%1 にプッシュしました: ブランチ「%3」の版 %2 を持っています</translation>
    </message>
    <message>
        <source>%1; its HEAD names no branch, so a plain git clone of it is empty: run &quot;git symbolic-ref HEAD %2&quot; in it</source>
        <translation>%1。ただしその HEAD がブランチを指していないため、そのまま git clone すると空になります: そこで「git symbolic-ref HEAD %2」を実行してください</translation>
    </message>
    <message>
        <source>%1 from %2 (%3)</source>
        <translation>%1（%3 の版 %2 から）</translation>
    </message>
    <message>
        <source>; restored %1</source>
        <translation>。復元 %1</translation>
    </message>
    <message>
        <source>&quot;%1&quot; cannot be read by this user</source>
        <translation>&quot;%1&quot; はこのユーザーでは読めません</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a folder</source>
        <translation>&quot;%1&quot; はフォルダーではありません</translation>
    </message>
    <message>
        <source>&quot;%1&quot; lies inside the fleet &quot;%2&quot;: the fleet is &quot;%2&quot; itself, and a new one needs a folder outside it</source>
        <translation>&quot;%1&quot; はフリート &quot;%2&quot; の中にあります。フリートは &quot;%2&quot; そのもので、新しいフリートにはその外のフォルダーが要ります</translation>
    </message>
    <message>
        <source>&quot;%1&quot; lies inside the git repository &quot;%2&quot;: a fleet needs a folder of its own, outside any repository</source>
        <translation>&quot;%1&quot; は git リポジトリ &quot;%2&quot; の中にあります。フリートには、どのリポジトリの外にもある専用のフォルダーが要ります</translation>
    </message>
    <message>
        <source>&quot;%1&quot; cannot be read by this user: it belongs to %2</source>
        <translation>&quot;%1&quot; はこのユーザーでは読めません（%2 のものです）</translation>
    </message>
    <message>
        <source>&quot;%1&quot; cannot be read: %2</source>
        <translation>&quot;%1&quot; を読めません: %2</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is a git repository that velmora did not make: a fleet&apos;s folder is an empty one, or one that velmora made</source>
        <translation>&quot;%1&quot; は velmora が作ったものではない git リポジトリです。フリートのフォルダーにできるのは、空のフォルダーか velmora が作ったフォルダーです</translation>
    </message>
    <message>
        <source>&quot;%1&quot; holds no backup history, and cannot become a fleet: it holds %2, which no fleet holds (a new fleet needs an empty folder)</source>
        <translation>&quot;%1&quot; はフリートのフォルダーではありません（バックアップの履歴がありません）。フリートにない %2 があるので、新しいフリートにもできません（新しいフリートは空のフォルダーに作れます）</translation>
    </message>
    <message>
        <source>1 terminal (imported)</source>
        <translation>1台（読み込み）</translation>
    </message>
    <message>
        <source>%1 terminals (imported)</source>
        <translation>%1台（読み込み）</translation>
    </message>
    <message>
        <source>%1 terminals</source>
        <translation>%1台</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation>%1（%2）</translation>
    </message>
    <message>
        <source>list: added %1</source>
        <translation>端末を追加: %1</translation>
    </message>
    <message>
        <source>list: removed %1</source>
        <translation>端末を削除: %1</translation>
    </message>
    <message>
        <source>list: changed %1</source>
        <translation>端末を変更: %1</translation>
    </message>
</context>
<context>
    <name>hook</name>
    <message>
        <source>cannot start it: %1</source>
        <translation>起動できません: %1</translation>
    </message>
    <message>
        <source>stopped: interrupted</source>
        <translation>中断したため止めました</translation>
    </message>
    <message>
        <source>stopped after %1 s</source>
        <translation>%1秒たったので止めました</translation>
    </message>
    <message>
        <source>it crashed</source>
        <translation>異常終了しました</translation>
    </message>
    <message>
        <source>it ended with exit status %1</source>
        <translation>終了ステータス %1 で終わりました</translation>
    </message>
</context>
<context>
    <name>night</name>
    <message>
        <source>Velmora: the night of %1 in %2: %3 ok, %4 failed</source>
        <translation>Velmora: %1 の夜（%2）: 成功 %3、失敗 %4</translation>
    </message>
    <message>
        <source>, %1 skipped</source>
        <translation>、未実行 %1</translation>
    </message>
    <message>
        <source>Newly failed: %1
</source>
        <translation>新たに失敗: %1
</translation>
    </message>
    <message>
        <source>Recovered: %1
</source>
        <translation>回復: %1
</translation>
    </message>
    <message>
        <source>Version: %1
</source>
        <translation>版: %1
</translation>
    </message>
    <message>
        <source>Version: none (nothing changed)
</source>
        <translation>版: なし（変更なし）
</translation>
    </message>
    <message>
        <source>No version could be made: %1
</source>
        <translation>版を作れませんでした: %1
</translation>
    </message>
    <message>
        <source>Push: done (%1)
</source>
        <translation>プッシュ: 完了（%1）
</translation>
    </message>
    <message>
        <source>Push: FAILED: %1
</source>
        <translation>プッシュ: 失敗: %1
</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation>%1（%2）</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>, since %1: %2</source>
        <translation>、%1 から: %2</translation>
    </message>
    <message>
        <source>cannot write the results for the hooks: %1</source>
        <translation>フック用の結果ファイルを書けません: %1</translation>
    </message>
    <message>
        <source>cannot write the night&apos;s summary for the hooks: %1</source>
        <translation>フック用のまとめを書けません: %1</translation>
    </message>
    <message>
        <source>no version was made: %1</source>
        <translation>版を作れませんでした: %1</translation>
    </message>
    <message>
        <source>the terminals&apos; status was not recorded: %1</source>
        <translation>端末の状態を記録できませんでした: %1</translation>
    </message>
    <message>
        <source>the report was not written; the last one is as it was: %1</source>
        <translation>レポートを書き出せませんでした。前回のレポートはそのままです: %1</translation>
    </message>
    <message>
        <source>--%1 failed: %2</source>
        <translation>--%1 のフックが失敗しました: %2</translation>
    </message>
</context>
<context>
    <name>report</name>
    <message>
        <source>cannot write &quot;%1&quot;: %2</source>
        <translation>&quot;%1&quot; に書き込めません: %2</translation>
    </message>
    <message>
        <source>the terminals&apos; status cannot be read: %1</source>
        <translation>端末の状態を読めません: %1</translation>
    </message>
    <message>
        <source>it holds no backup (no ui.json)</source>
        <translation>バックアップがありません（ui.json がありません）</translation>
    </message>
    <message>
        <source>the template &quot;%1&quot; cannot be read: %2</source>
        <translation>テンプレート &quot;%1&quot; を読めません: %2</translation>
    </message>
    <message>
        <source>the report needs a folder of its own</source>
        <translation>レポートには専用のフォルダーが必要です</translation>
    </message>
    <message>
        <source>the report needs a folder of its own, not &quot;%1&quot;</source>
        <translation>レポートには専用のフォルダーが必要です（&quot;%1&quot; は使えません）</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is a link; give the report a folder of its own</source>
        <translation>&quot;%1&quot; はリンクです。レポート専用のフォルダーを指定してください</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is the fleet&apos;s folder &quot;%2&quot;, inside it or above it; give the report a folder of its own</source>
        <translation>&quot;%1&quot; はフリートのフォルダー &quot;%2&quot; か、その中か上です。レポート専用のフォルダーを指定してください</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is the working folder or above it; give the report a folder of its own</source>
        <translation>&quot;%1&quot; は作業フォルダーかその上です。レポート専用のフォルダーを指定してください</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is the home folder or above it; give the report a folder of its own</source>
        <translation>&quot;%1&quot; はホームフォルダーかその上です。レポート専用のフォルダーを指定してください</translation>
    </message>
    <message>
        <source>&quot;%1&quot; holds the template &quot;%2&quot;; give the report a folder of its own</source>
        <translation>&quot;%1&quot; にはテンプレート &quot;%2&quot; があります。レポート専用のフォルダーを指定してください</translation>
    </message>
    <message>
        <source>the template &quot;%1&quot; cannot be read: it holds no backup (no ui.json)</source>
        <translation>テンプレート &quot;%1&quot; を読めません。バックアップがありません（ui.json がありません）</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a folder</source>
        <translation>&quot;%1&quot; はフォルダーではありません</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a report written by velmora-cli (it has no %2, or holds more); only such a folder is replaced: give a new folder, or empty this one</source>
        <translation>&quot;%1&quot; は velmora-cli が書いたレポートではありません（%2 がないか、ほかのものがあります）。置き換えるのはレポートのフォルダーだけです。新しいフォルダーを指定するか、このフォルダーを空にしてください</translation>
    </message>
    <message>
        <source>cannot make &quot;%1&quot;</source>
        <translation>&quot;%1&quot; を作れません</translation>
    </message>
    <message>
        <source>the report folder &quot;%1&quot; is being written by process %2; try again when it has finished</source>
        <translation>レポートのフォルダー &quot;%1&quot; はプロセス %2 が書き込み中です。終わってからもう一度実行してください</translation>
    </message>
    <message>
        <source>cannot make a new folder beside &quot;%1&quot;: %2</source>
        <translation>&quot;%1&quot; の横に新しいフォルダーを作れません: %2</translation>
    </message>
    <message>
        <source>cannot move the last report &quot;%1&quot; aside (is a file in it open?)</source>
        <translation>前回のレポート &quot;%1&quot; を移動できません（中のファイルを開いていませんか）</translation>
    </message>
    <message>
        <source>cannot put the report in &quot;%1&quot;</source>
        <translation>レポートを &quot;%1&quot; に置けません</translation>
    </message>
</context>
<context>
    <name>schedule</name>
    <message>
        <source>%1 did not end</source>
        <translation>%1 が終わりませんでした</translation>
    </message>
    <message>
        <source>cannot write the task: %1</source>
        <translation>タスクを書けません: %1</translation>
    </message>
    <message>
        <source>Task Scheduler could not be asked: %1</source>
        <translation>タスク スケジューラーに問い合わせできません: %1</translation>
    </message>
    <message>
        <source>Task Scheduler refused the task: %1</source>
        <translation>タスク スケジューラーがタスクを受け付けませんでした: %1</translation>
    </message>
    <message>
        <source>there is no systemd user session here: add the line below with &quot;crontab -e&quot;</source>
        <translation>ここには systemd のユーザー セッションがありません。下の行を「crontab -e」で加えてください</translation>
    </message>
    <message>
        <source>cannot make the folder %1</source>
        <translation>フォルダー %1 を作れません</translation>
    </message>
    <message>
        <source>cannot write the timer&apos;s units into %1</source>
        <translation>タイマーのユニットを %1 に書けません</translation>
    </message>
    <message>
        <source>systemctl %1 failed: %2</source>
        <translation>systemctl %1 が失敗しました: %2</translation>
    </message>
    <message>
        <source>Task Scheduler did not remove the task: %1</source>
        <translation>タスク スケジューラーがタスクを削除しませんでした: %1</translation>
    </message>
    <message>
        <source>cannot remove %1</source>
        <translation>%1 を削除できません</translation>
    </message>
    <message>
        <source>the nightly set-up %1 cannot be read: %2</source>
        <translation>毎晩の設定 %1 を読めません: %2</translation>
    </message>
    <message>
        <source>it is not a nightly set-up</source>
        <translation>毎晩の設定のファイルではありません</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a time of day</source>
        <translation>「%1」は時刻ではありません</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a text</source>
        <translation>「%1」が文字列ではありません</translation>
    </message>
    <message>
        <source>cannot write %1: %2</source>
        <translation>%1 を書けません: %2</translation>
    </message>
    <message>
        <source>the path &quot;%1&quot; holds a line break or another control character, which the nightly entry cannot carry: give the folder another name</source>
        <translation>パス「%1」に改行などの制御文字が含まれていて、毎晩のエントリに書けません。フォルダーの名前を変えてください</translation>
    </message>
    <message>
        <source>the path &quot;%1&quot; holds more than one &quot;%&quot;: Task Scheduler would read the text between two of them as an environment variable; give the folder another name</source>
        <translation>パス「%1」に「%」が2つ以上あります。タスク スケジューラーは2つの「%」の間を環境変数として読み替えてしまいます。フォルダーの名前を変えてください</translation>
    </message>
    <message>
        <source>the program&apos;s path &quot;%1&quot; holds a quote or a &quot;\&quot;, which systemd does not run: install velmora in another folder</source>
        <translation>プログラムのパス「%1」に引用符か「\」が含まれていて、systemd はこれを実行しません。velmora を別のフォルダーにインストールしてください</translation>
    </message>
    <message>
        <source>the folder &quot;%1&quot; that holds the fleet ends in a blank or a &quot;\&quot;, which a systemd unit cannot keep: give it another name</source>
        <translation>フリートを置いたフォルダー「%1」の名前が空白か「\」で終わっていて、systemd のユニットに書けません。名前を変えてください</translation>
    </message>
    <message>
        <source>crontab -l failed: %1</source>
        <translation>crontab -l が失敗しました: %1</translation>
    </message>
    <message>
        <source>crontab refused the line: %1</source>
        <translation>crontab が行を受け付けませんでした: %1</translation>
    </message>
    <message>
        <source>Task Scheduler has the task but does not show what it runs</source>
        <translation>タスク スケジューラーにタスクはありますが、何を実行するかを表示しません</translation>
    </message>
</context>
<context>
    <name>status</name>
    <message>
        <source>never</source>
        <translation>なし</translation>
    </message>
    <message numerus="yes">
        <source>failing: %n run(s) in a row</source>
        <translation>
            <numerusform>失敗中（%n回連続）</numerusform>
        </translation>
    </message>
    <message>
        <source>never backed up</source>
        <translation>未バックアップ</translation>
    </message>
    <message>
        <source>stale: no success for %1 h</source>
        <translation>古い（%1時間成功なし）</translation>
    </message>
    <message>
        <source>ok</source>
        <translation>正常</translation>
    </message>
    <message>
        <source> %1; last success %2</source>
        <translation> %1、最後の成功 %2</translation>
    </message>
    <message>
        <source>; last change %1 (%2)</source>
        <translation>、最後の変更 %1（%2）</translation>
    </message>
    <message>
        <source>; failing since %1: %2</source>
        <translation>、%1 から失敗中: %2</translation>
    </message>
    <message>
        <source>%1 failing, %2 never backed up, %3 stale, %4 ok (as of %5)</source>
        <translation>失敗中 %1台、未バックアップ %2台、古い %3台、正常 %4台（%5 現在）</translation>
    </message>
    <message>
        <source> (%1)</source>
        <translation>（%1）</translation>
    </message>
    <message numerus="yes">
        <source>never backed up (%n failure(s))</source>
        <translation>
            <numerusform>未バックアップ（%n回失敗）</numerusform>
        </translation>
    </message>
    <message>
        <source>out of service</source>
        <translation>休止中</translation>
    </message>
    <message>
        <source>; %1 out of service</source>
        <translation>、休止中 %1台</translation>
    </message>
    <message>
        <source>the nightly run has not run since %1: check its task; below is each terminal as that night left it</source>
        <translation>毎晩のバックアップが %1 から動いていません。タスクを確かめてください。以下はその夜の各端末の状態です</translation>
    </message>
    <message>
        <source>%1, %2&apos;s backup</source>
        <translation>%1、%2 のバックアップ</translation>
    </message>
    <message>
        <source>; restored from %1 at %2</source>
        <translation>、%2 に %1 から復元</translation>
    </message>
    <message>
        <source>; a restore from %1 failed at %2: %3</source>
        <translation>、%2 に %1 からの復元が失敗: %3</translation>
    </message>
</context>
<context>
    <name>store</name>
    <message>
        <source>left alone: &quot;%1&quot; was not made by a backup of this tool</source>
        <translation>手を付けていません: &quot;%1&quot; はこのツールのバックアップが作ったものではありません</translation>
    </message>
    <message>
        <source>the backup is in place, but %1; the next backup finishes it</source>
        <translation>バックアップは保存しましたが、%1。次回のバックアップで片付けます</translation>
    </message>
</context>
<context>
    <name>targets</name>
    <message>
        <source>four numbers from 0 to 255 and an optional :port, e.g. 192.168.1.100:8080</source>
        <translation>0〜255 の4つの数と、省略できる :ポート。例: 192.168.1.100:8080</translation>
    </message>
    <message>
        <source>targets file &quot;%1&quot; is not text in %2</source>
        <translation>端末リスト &quot;%1&quot; は %2 のテキストではありません</translation>
    </message>
    <message>
        <source>targets file: %1</source>
        <translation>端末リスト: %1</translation>
    </message>
    <message>
        <source>%1, line %2: &quot;%3&quot; is not a terminal address (%4)</source>
        <translation>%1 の %2 行目: &quot;%3&quot; は端末のアドレスではありません（%4）</translation>
    </message>
    <message>
        <source>targets file &quot;%1&quot; lists no address</source>
        <translation>端末リスト &quot;%1&quot; にアドレスがありません</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a terminal address (%2)</source>
        <translation>&quot;%1&quot; は端末のアドレスではありません（%2）</translation>
    </message>
    <message>
        <source>no terminal address given</source>
        <translation>端末のアドレスが指定されていません</translation>
    </message>
    <message>
        <source>lines %1 and %2: %3 and %4 are the same terminal, listed twice</source>
        <translation>%1 行目と %2 行目: %3 と %4 は同じ端末で、2回書かれています</translation>
    </message>
    <message>
        <source>%1 and %2 are the same terminal, listed twice</source>
        <translation>%1 と %2 は同じ端末で、2回指定されています</translation>
    </message>
    <message>
        <source>unknown encoding &quot;%1&quot; (e.g. UTF-8, Shift_JIS)</source>
        <translation>&quot;%1&quot; という文字コードは使えません（例: UTF-8、Shift_JIS）</translation>
    </message>
    <message>
        <source>targets file &quot;%1&quot; is not UTF-8 text; saved as Shift_JIS (Notepad&apos;s or Excel&apos;s &quot;ANSI&quot; on a Japanese Windows), it is read with --encoding Shift_JIS</source>
        <translation>端末リスト &quot;%1&quot; は UTF-8 のテキストではありません。Shift_JIS（日本語版 Windows のメモ帳や Excel の「ANSI」）で保存したものなら、--encoding Shift_JIS を付けると読めます</translation>
    </message>
    <message>
        <source>a terminal&apos;s line cannot hold a line break</source>
        <translation>端末の行に改行は入れられません</translation>
    </message>
    <message>
        <source>cannot write &quot;%1&quot;: %2</source>
        <translation>「%1」を書き込めません: %2</translation>
    </message>
    <message>
        <source>the list is not text in UTF-8, UTF-16 or Shift_JIS</source>
        <translation>一覧が UTF-8、UTF-16、Shift_JIS のどのテキストでもありません</translation>
    </message>
    <message>
        <source>line %1: a quoted field is not closed</source>
        <translation>%1 行目: 引用符で始まった欄が閉じていません</translation>
    </message>
    <message>
        <source>line %1: &quot;%2&quot; is not a terminal&apos;s address</source>
        <translation>%1 行目: 「%2」は端末のアドレスではありません</translation>
    </message>
    <message>
        <source>%1 (%2) is in the list already</source>
        <translation>%1（%2）はすでに一覧にあります</translation>
    </message>
    <message>
        <source>%1 is in the list already</source>
        <translation>%1 はすでに一覧にあります</translation>
    </message>
    <message>
        <source>the line of %1 (%2) has been changed by another program since the list was read; it now says &quot;%3&quot;. Nothing was changed.</source>
        <translation>%1（%2）の行は、一覧を読んだ後にほかのプログラムが変えました（今は「%3」）。何も変えていません。</translation>
    </message>
    <message>
        <source>the line of %1 has been changed by another program since the list was read; it now says &quot;%2&quot;. Nothing was changed.</source>
        <translation>%1 の行は、一覧を読んだ後にほかのプログラムが変えました（今は「%2」）。何も変えていません。</translation>
    </message>
    <message>
        <source>%1 (%2) is no longer in the list: another program has removed it since the list was read. Nothing was changed.</source>
        <translation>%1（%2）はもう一覧にありません。一覧を読んだ後にほかのプログラムが消しました。何も変えていません。</translation>
    </message>
    <message>
        <source>%1 is no longer in the list: another program has removed it since the list was read. Nothing was changed.</source>
        <translation>%1 はもう一覧にありません。一覧を読んだ後にほかのプログラムが消しました。何も変えていません。</translation>
    </message>
    <message>
        <source>the list&apos;s heading &quot;%1&quot; names no address column (IPアドレス or Address)</source>
        <translation>一覧の見出し「%1」にアドレスの列がありません（IPアドレス または Address）</translation>
    </message>
    <message>
        <source>line %1: &quot;%2&quot; is not a port (1 to 65535)</source>
        <translation>%1 行目: 「%2」はポート番号ではありません（1〜65535）</translation>
    </message>
    <message>
        <source>line %1: &quot;%2&quot; has a port of its own, and the port column another (%3)</source>
        <translation>%1 行目: 「%2」にはポートが付いていて、ポートの列にも別の値（%3）があります</translation>
    </message>
    <message>
        <source>line %1: &quot;%2&quot;</source>
        <translation>%1 行目: 「%2」</translation>
    </message>
    <message>
        <source>the columns look swapped: %1 of the list&apos;s lines have a name first and the address after it (%2). Nothing was read; put the address first, or give the list a heading line such as &quot;名前,IPアドレス&quot;.</source>
        <translation>列が入れ替わっているようです。%1 行で、名前が先、アドレスが後になっています（%2）。何も読み込んでいません。アドレスを先の列にするか、1 行目に「名前,IPアドレス」のような見出しを付けてください。</translation>
    </message>
</context>
<context>
    <name>window</name>
    <message>
        <source>removed &quot;%1&quot;, left by a load that was killed</source>
        <translation>強制終了した読み込みが残した &quot;%1&quot; を削除しました</translation>
    </message>
    <message>
        <source>cannot work in &quot;%1&quot;: the backup stays in &quot;%2&quot;</source>
        <translation>&quot;%1&quot; で作業できません。バックアップは &quot;%2&quot; に置きます</translation>
    </message>
    <message>
        <source>working in &quot;%1&quot;: &quot;%2&quot; is the programs&apos; folder or cannot be written</source>
        <translation>&quot;%1&quot; で作業します（&quot;%2&quot; はプログラムのフォルダーか、書き込めません）</translation>
    </message>
</context>
</TS>
