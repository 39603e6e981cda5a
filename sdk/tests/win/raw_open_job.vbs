' Another host on the printer: opens it and asks the printer itself for a job,
' through the QWP object, as a service client sends raw job data; then cancels
' that job again and closes.
'   cscript raw_open_job.vbs <printer name> <report file>
' The report file receives "opened <job id>" or "refused <HRESULT>".
Option Explicit

Dim printer, qwp, jobId, report, fso, file
Set fso = CreateObject("Scripting.FileSystemObject")
Set printer = CreateObject("TWPM380.Printer")
printer.Open WScript.Arguments(0)
Set qwp = printer.QWPInterface

On Error Resume Next
jobId = qwp.OpenJob()
If Err.Number = 0 Then
    report = "opened " & jobId
Else
    report = "refused " & Hex(Err.Number)
End If
On Error GoTo 0
If Left(report, 6) = "opened" Then qwp.CancelJob 1, jobId
printer.Close

Set file = fso.CreateTextFile(WScript.Arguments(1), True)
file.Write report
file.Close
