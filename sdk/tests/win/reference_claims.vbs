' A late-bound client that reports what a script sees of the SDK, for the test of
' the reference's claims (ReferenceClaimsTest.cpp), which compares each line with
' what the reference says:
'   cscript reference_claims.vbs <job file> <report file>
' Each line of the report is "name=value"; CR and LF in texts are shown as \r, \n.
' No printer is needed: the job goes into a file through the LexantoBuilder.
Option Explicit
Dim fso, report, util, builder, printer, qwp, plane, count, offset, done, result
Set fso = CreateObject("Scripting.FileSystemObject")
Set report = fso.CreateTextFile(WScript.Arguments(1), True)

Sub Say(name, value)
    report.WriteLine name & "=" & value
End Sub

Function Shown(text)
    Shown = Replace(Replace(text, vbCr, "\r"), vbLf, "\n")
End Function

' The error of the last call as number and description, then cleared.
Sub SayError(name)
    Say name & ".Number", Err.Number
    Say name & ".Description", Shown(Err.Description)
    Err.Clear
End Sub

Set util = CreateObject("TWPM380.Utilities")
Set builder = CreateObject("TWPM380.LexantoBuilder")
builder.Open WScript.Arguments(0)
builder.BeginJob 0
builder.SetImageSizePixels 4, 3
builder.BeginPage 4, 3
builder.SendBand Empty, plane, count, offset, done
Say "VarType.Plane", VarType(plane)
Say "VarType.LineCount", VarType(count)
Say "VarType.LineOffset", VarType(offset)
Say "VarType.DoneFlag", VarType(done)
builder.EndPage

On Error Resume Next
builder.Lamguard = False
builder.Lamguard = 1
Say "Lamguard.After1", CInt(builder.Lamguard)
builder.Lamguard = 0
Say "Lamguard.After0", CInt(builder.Lamguard)

result = util.VariantArrayToByteArray(Array(300))
SayError "ByteOf300"
result = util.VariantArrayToByteArray(Array("x"))
SayError "ByteOfText"

builder.BeginPage 3000, 2400
SayError "WidePage"
builder.PrintCopies = 0
SayError "NoCopies"
builder.BeginPage 4, 3
builder.SendImageBuffer util.VariantArrayToByteArray(Array(1, 2, 3))
SayError "ShortImage"

Set printer = CreateObject("TWPM380.Printer")
Set qwp = printer.QWPInterface
result = qwp.OpenJob()
SayError "QwpWithoutPrinter"
result = util.VariantArrayToByteArray(Array())
Say "EmptyBytes.VarType", VarType(result)
result = qwp.SendCommand(util.VariantArrayToByteArray(Array()))
SayError "EmptyRequest"
Say "End", "reached"
report.Close
