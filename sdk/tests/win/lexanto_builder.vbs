' A late-bound client of the LexantoBuilder, as a script writes a job file:
'   cscript lexanto_builder.vbs <job file> <report file>
' The job is an 8 x 6 planar image whose byte at (plane, row, column) is
' (plane * 50 + row * 8 + column) mod 256, sent band by band. The report file
' receives the error a builder without a job file gives for BeginJob.
Option Explicit

Dim util, builder, jobId, plane, lineCount, lineOffset, doneFlag, band, r, c, rounds
Set util = CreateObject("TWPM380.Utilities")
Set builder = CreateObject("TWPM380.LexantoBuilder")

builder.PrintCopies = 2
builder.Lamguard = False
builder.Sharpening = 100
builder.Rotation = 1
builder.Mirroring = True
builder.PixelFormat = 0
builder.MarkingMedia = 1
builder.PaperType = 2
builder.Open WScript.Arguments(0)
jobId = builder.BeginJob(0)
If jobId <> 0 Then Fail "JobId " & jobId
builder.SetImageSizePixels 8, 6
builder.SetImageOffsetPixels 1, 2
builder.BeginPage 10, 12

builder.SendBand Empty, plane, lineCount, lineOffset, doneFlag
rounds = 0
Do While doneFlag = 0
    rounds = rounds + 1
    If rounds > 100 Then Fail "band loop does not end"
    ReDim band(lineCount * 8 - 1)
    For r = 0 To lineCount - 1
        For c = 0 To 7
            band(r * 8 + c) = (plane * 50 + (lineOffset + r) * 8 + c) Mod 256
        Next
    Next
    builder.SendBand util.VariantArrayToByteArray(band), plane, lineCount, lineOffset, doneFlag
Loop
builder.EndPage
builder.EndJob
builder.Close

Dim other, description, number, fso, report
Set other = CreateObject("TWPM380.LexantoBuilder")
On Error Resume Next
other.BeginJob 0
description = Err.Description
number = Err.Number
On Error GoTo 0
Set fso = CreateObject("Scripting.FileSystemObject")
Set report = fso.CreateTextFile(WScript.Arguments(1), True)
report.Write Hex(number) & "|" & description
report.Close
WScript.Quit 0

Sub Fail(text)
    WScript.Echo text
    WScript.Quit 1
End Sub
