# --on-failure on Windows: an error in the Application event log, where monitoring looks, and a mail.
# Once, as an administrator: New-EventLog -LogName Application -Source Velmora
$message = "velmora: the nightly backup failed: $env:VELMORA_FAILED`r`nversion: $env:VELMORA_VERSION`r`nbackups: $env:VELMORA_ROOT"
Write-EventLog -LogName Application -Source Velmora -EventId 1 -EntryType Error -Message $message
Send-MailMessage -SmtpServer mail.example.jp -From velmora@example.jp -To it@example.jp -Subject "velmora: backup failed on $env:COMPUTERNAME" -Body $message -Encoding UTF8
