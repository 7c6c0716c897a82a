<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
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
        <translation>、%1 から失敗中：%2</translation>
    </message>
    <message>
        <source>%1 failing, %2 never backed up, %3 stale, %4 ok (as of %5)</source>
        <translation>失敗中 %1台、未バックアップ %2台、古い %3台、正常 %4台（%5 現在）</translation>
    </message>
</context>
</TS>
