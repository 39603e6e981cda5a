' A late-bound client of the TWPM380 SDK, as a script uses it:
'   cscript //nologo print_photo.vbs PLANES
' PLANES is a text file: "width height" on its first line, then one line of
' hexadecimal bytes per image line, the blue plane first, then green, then red
' (print_photo.exe PHOTO --planar PLANES writes it from a photo).
'
' The script lists the attached printers, opens the first, prints the picture
' band by band, follows the job until it is printed, reads the printer's state
' and closes it.
'
' Scripts can read only arrays of Variants. Text lists (printer names, versions)
' come back as such when the variable already holds one (Array()); number and
' byte lists are turned into them with the Utilities object.
Option Explicit

Dim util, printer, planesFile, width, height, lines
Set util = CreateObject("TWPM380.Utilities")
Set printer = CreateObject("TWPM380.Printer")
planesFile = WScript.Arguments(0)
ReadPlanes planesFile

' --- find and open the printer
Dim names, name
names = Array()
printer.EnumeratePrinters names
If UBound(names) < 0 Then Fail "no printer attached"
For Each name In names
    WScript.Echo "found printer " & name
Next
printer.Open names(0)
WScript.Echo "opened " & names(0)

' --- the job asks for the ribbon that is installed
Dim paperType, ribbon, mediaVersion, paperLeft, ribbonLeft
printer.GetMediaStatus paperType, ribbon, mediaVersion, paperLeft, ribbonLeft
printer.MarkingMedia = ribbon
printer.PixelFormat = 0   ' BGR planar: blue plane first
printer.PrintCopies = 1

Dim jobId
jobId = printer.BeginJob(0)
printer.SetImageSizePixels width, height
printer.BeginPage width, height
SendImage
printer.EndPage
printer.EndJob
WScript.Echo "job " & jobId & " sent (" & width & " x " & height & " pixels)"

FollowJob jobId
ReportPrinter
printer.Close
WScript.Echo "closed " & names(0)

' The first call, without data, asks for the first band; every answer names the
' plane and the lines wanted next. Unchanged values mean the printer's buffer was
' full: the same band goes again.
Sub SendImage()
    Dim plane, lineCount, lineOffset, doneFlag, band, r, c, row, bands
    printer.SendBand Empty, plane, lineCount, lineOffset, doneFlag
    bands = 0
    Do While doneFlag = 0
        ReDim band(lineCount * width - 1)
        For r = 0 To lineCount - 1
            row = lines(plane * height + lineOffset + r)
            For c = 0 To width - 1
                band(r * width + c) = CLng("&H" & Mid(row, 2 * c + 1, 2))
            Next
        Next
        printer.SendBand util.VariantArrayToByteArray(band), plane, lineCount, lineOffset, doneFlag
        bands = bands + 1
    Loop
    WScript.Echo "sent the photo in " & bands & " bands"
End Sub

' Asks for the job's status every 500 ms until it ends, or 90 s pass without change.
Sub FollowJob(id)
    Dim phases, states, status, page, copy, printed, condition, last, lastChange, phase
    phases = Array("waiting", "staging", "yellow", "magenta", "cyan", "laminate", "ejecting")
    states = Array("waiting", "printing", "completed", "failed", "cancelled")
    last = ""
    lastChange = Timer
    Do
        printer.GetJobStatus id, status, page, copy, printed, condition
        phase = 0
        If status = 1 Then phase = condition
        If CStr(status) & "/" & CStr(phase) <> last Then
            If status = 1 And phase >= 1 And phase <= 6 Then
                WScript.Echo "  job " & id & " printing: " & phases(phase)
            ElseIf status >= 0 And status <= 4 Then
                WScript.Echo "  job " & id & " " & states(status)
            End If
            last = CStr(status) & "/" & CStr(phase)
            lastChange = Timer
        End If
        If status >= 2 Then Exit Do
        If Timer - lastChange > 90 Then Fail "the job made no progress for 90 s"
        Pause 0.5
    Loop
    If status <> 2 Then Fail "the job did not complete"
End Sub

Sub ReportPrinter()
    Dim status, condition, sensors, i, text
    printer.GetPrinterStatus status, condition
    WScript.Echo "printer status " & status & ", condition &H" & Hex(condition)
    printer.GetMediaStatus paperType, ribbon, mediaVersion, paperLeft, ribbonLeft
    WScript.Echo "media: paper " & paperType & " (version " & mediaVersion & ", " & paperLeft & _
        " left), ribbon " & ribbon & " (" & ribbonLeft & " left)"

    printer.GetSensorStatus sensors
    sensors = util.ByteArrayToVariantArray(sensors)
    text = "sensors:"
    For i = 0 To UBound(sensors)
        text = text & " " & Right("0" & Hex(sensors(i)), 2)
    Next
    WScript.Echo text

    Dim errors, types, planes, prints, ribbonUsed, paperUsed, count
    printer.GetErrorHistory 1, errors, types, planes, prints, ribbonUsed, paperUsed
    count = 0
    If Not IsEmpty(errors) Then count = UBound(util.IntArrayToVariantArray(errors)) + 1
    WScript.Echo "user error history: " & count & " entries"

    Dim qwp, counters
    Set qwp = printer.QWPInterface
    qwp.DiagGet 4, 0, 0, counters
    counters = util.ByteArrayToVariantArray(counters)
    WScript.Echo "counters: " & Number32(counters, 0) & " cuts, " & Number32(counters, 4) & _
        " prints completed, " & Number32(counters, 16) & " prints started"

    Dim versions, version
    versions = Array()
    printer.GetPrinterVersions versions
    text = "versions:"
    For Each version In versions
        text = text & " [" & version & "]"
    Next
    WScript.Echo text
End Sub

' WScript.Sleep ends the script in some hosts (Wine's cscript): wait on the clock.
Sub Pause(seconds)
    Dim start
    start = Timer
    Do While Timer - start < seconds And Timer >= start
    Loop
End Sub

' Four bytes, least significant first.
Function Number32(bytes, at)
    Number32 = bytes(at) + 256 * (bytes(at + 1) + 256 * (bytes(at + 2) + 256 * CDbl(bytes(at + 3))))
End Function

Sub ReadPlanes(path)
    Dim fso, file, size, n
    Set fso = CreateObject("Scripting.FileSystemObject")
    Set file = fso.OpenTextFile(path, 1)
    size = Split(file.ReadLine, " ")
    width = CLng(size(0))
    height = CLng(size(1))
    ReDim lines(3 * height - 1)
    For n = 0 To 3 * height - 1
        lines(n) = file.ReadLine
    Next
    file.Close
End Sub

Sub Fail(text)
    WScript.Echo "failed: " & text
    WScript.Quit 1
End Sub
