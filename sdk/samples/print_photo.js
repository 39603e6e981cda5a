// A JScript client of the TWPM380 SDK, late bound through IDispatch:
//   cscript //nologo print_photo.js PRINTER IMAGE WIDTH HEIGHT
// PRINTER is the printer's name (the name EnumeratePrinters lists: its serial
// number); IMAGE is a file of WIDTH x HEIGHT pixels as three planes of bytes, blue,
// then green, then red (print_photo.exe PHOTO --raw IMAGE writes it from a photo).
//
// The script opens the printer, reads its state and the installed ribbon, prints
// the image, follows the job until it has ended, and closes.
//
// JScript passes every argument by value, so it cannot call the members that hand
// results back through [out] parameters (EnumeratePrinters, GetPrinterStatus,
// GetMediaStatus, GetJobStatus, SendBand, ...). It uses the members whose result is
// the return value, and QWP.SendCommand for the printer's status: a whole QWP
// request in, the printer's answer out (REFERENCE.md beside this folder, "QWP
// requests from script clients").

var util = new ActiveXObject("TWPM380.Utilities");
var printer = new ActiveXObject("TWPM380.Printer");
var args = WScript.Arguments;
if (args.length != 4) {
    WScript.Echo("usage: cscript print_photo.js PRINTER IMAGE WIDTH HEIGHT");
    WScript.Quit(2);
}
var name = args(0), imageFile = args(1);
var width = parseInt(args(2), 10), height = parseInt(args(3), 10);

var printerStates = {0: "ready", 1: "initializing", 2: "printing", 5: "cancelling",
                     8: "setup", 9: "heating or cooling", 10: "standby"};
var jobStates = ["waiting", "printing", "completed", "failed", "cancelled"];
var phases = ["waiting", "staging", "yellow", "magenta", "cyan", "laminate", "ejecting"];

try {
    printer.Open(name);
    WScript.Echo("opened " + name);
    var qwp = printer.QWPInterface;

    var status = command(qwp, 0x06, 0x00, 0, []);
    WScript.Echo("printer state: " + stateText(status) +
                 (status.status ? ", status 0x" + hex(status.status, 4) : ""));

    // The job asks for the ribbon that is installed (read status 0x40: media).
    var media = command(qwp, 0x06, 0x40, 16, []);
    var ribbon = big16(media.data, 0), paper = big16(media.data, 2);
    WScript.Echo("installed ribbon " + ribbon + ", paper " + paper + ", " +
                 "paper remaining " + big32(media.data, 12));
    printer.MarkingMedia = ribbon;
    printer.PixelFormat = 0;  // BGR planar: blue plane first, as the image file holds it
    printer.PrintCopies = 1;

    var jobId = printer.BeginJob(0);
    printer.SetImageSizePixels(width, height);
    printer.BeginPage(width, height);
    printer.SendImageFile(imageFile);
    printer.EndPage();
    printer.EndJob();
    WScript.Echo("job " + jobId + " sent (" + width + " x " + height + " pixels)");

    var outcome = followJob(qwp, jobId);
    printer.Close();
    WScript.Echo("closed " + name);
    WScript.Quit(outcome == 2 ? 0 : 1);
} catch (e) {
    // A failed SDK call throws; its description is the SDK's error text.
    WScript.Echo("failed: " + e.description + " (0x" + hex(e.number >>> 0, 8) + ")");
    try { printer.Close(); } catch (ignored) {}
    WScript.Quit(1);
}

// Asks for the job's record (read status 3, the job id as request data) every half
// second until the job has completed, failed or been cancelled, or a minute and a
// half passes without any change.
function followJob(qwp, jobId) {
    var last = "", lastChange = new Date().getTime();
    for (;;) {
        var answer = command(qwp, 0x06, 0x03, 14, [jobId >>> 24, (jobId >>> 16) & 255,
                                                   (jobId >>> 8) & 255, jobId & 255]);
        var text, jobState = -1;
        if (answer.status != 0) {
            text = "job status 0x" + hex(answer.status, 4);
        } else {
            jobState = answer.data[4];
            text = "job " + jobId + ": " + (jobStates[jobState] || jobState);
            if (jobState == 1) text += ", " + (phases[answer.condition & 255] || "phase " + (answer.condition & 255));
            if (jobState == 3) text += ", error 0x" + hex(big16(answer.data, 6), 4);
            text += ", page " + big16(answer.data, 8) + ", copies printed " + big16(answer.data, 12);
        }
        if (text != last) {
            WScript.Echo(text);
            last = text;
            lastChange = new Date().getTime();
        }
        if (jobState >= 2) return jobState;
        if (new Date().getTime() - lastChange > 90000) {
            WScript.Echo("no change for 90 s; giving up");
            return -1;
        }
        pause(500);
    }
}

// One QWP exchange through SendCommand. The request is the 16-byte header ("QWP1",
// command, sub-command, p1, p2, the most answer data wanted and the request data
// length, both big-endian) and the data; the answer is the 20-byte response header
// and its data, with the data length (bytes 16 to 19) already turned little-endian.
function command(qwp, cmd, sub, maxRead, data) {
    var request = [0x51, 0x57, 0x50, 0x31, cmd, sub, 0, 0].concat(
        be32(maxRead), be32(data.length), data);
    var answer = fromBytes(qwp.SendCommand(toBytes(request)));
    return {
        status: answer[10] * 256 + answer[11],
        state: answer[12],
        condition: answer[13] * 256 + answer[14],
        data: answer.slice(20)
    };
}

function stateText(answer) {
    var state = answer.state & 15;
    return printerStates[state] || "state " + state;
}

// A JScript array of numbers as the byte array (VT_ARRAY | VT_UI1) the SDK takes:
// JScript has no SAFEARRAY literal, but a Dictionary's Items() is an array of Variants,
// in the order the items were added. The keys are texts: with number keys Wine's
// Dictionary takes key 273 for one it holds already and refuses it.
function toBytes(list) {
    var items = new ActiveXObject("Scripting.Dictionary");
    for (var i = 0; i < list.length; ++i) items.Add("k" + i, list[i]);
    return util.VariantArrayToByteArray(items.Items());
}

function fromBytes(bytes) {
    return new VBArray(util.ByteArrayToVariantArray(bytes)).toArray();
}

function be32(value) {
    return [(value >>> 24) & 255, (value >>> 16) & 255, (value >>> 8) & 255, value & 255];
}

function big16(bytes, at) {
    return (bytes[at] || 0) * 256 + (bytes[at + 1] || 0);
}

function big32(bytes, at) {
    return big16(bytes, at) * 65536 + big16(bytes, at + 2);
}

function hex(value, digits) {
    var text = value.toString(16).toUpperCase();
    while (text.length < digits) text = "0" + text;
    return text;
}

// WScript.Sleep can end a script under Wine's cscript; the clock serves as well.
function pause(milliseconds) {
    var until = new Date().getTime() + milliseconds;
    while (new Date().getTime() < until) {}
}
