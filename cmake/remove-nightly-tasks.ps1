# Run by the uninstaller, before the programs go: the nightly backups that velmora-fleet registered, every
# user's (Task Scheduler's \Velmora folder, tasks named velmora-fleet-...), would otherwise start a
# program that is gone, every night. The fleets, their histories and their set-ups stay.
try {
    $service = New-Object -ComObject Schedule.Service
    $service.Connect()
    $folder = $service.GetFolder('\Velmora')
} catch {
    exit 0 # no such folder: nothing was registered
}
# The names first: a task removed while the folder's list is walked would shift it.
$names = @($folder.GetTasks(1) | ForEach-Object { $_.Name } | Where-Object { $_ -like 'velmora-fleet-*' })
foreach ($name in $names) {
    try {
        $folder.DeleteTask($name, 0)
        Write-Output "removed the nightly task \Velmora\$name"
    } catch {
        Write-Output "could not remove the nightly task \Velmora\$name`: $($_.Exception.Message)"
    }
}
# The folder goes too once nothing else is in it.
if (@($folder.GetTasks(1)).Count -eq 0 -and @($folder.GetFolders(0)).Count -eq 0) {
    try { $service.GetFolder('\').DeleteFolder('Velmora', 0) } catch { }
}
exit 0
