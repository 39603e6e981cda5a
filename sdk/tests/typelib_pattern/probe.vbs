' Late-bound client, as a script would use the server.
Set probe = CreateObject("TypelibProbe.Probe")
If probe.Add(40, 2) <> 42 Then
    WScript.Echo "Add returned " & probe.Add(40, 2)
    WScript.Quit 1
End If
If probe.Greeting <> "Hello from the probe" Then
    WScript.Echo "Greeting returned " & probe.Greeting
    WScript.Quit 2
End If
WScript.Echo "probe ok"
WScript.Quit 0
