#!/usr/bin/env python3
"""Writes norvex-qvgdi.ppd, the printer description of the QVGDI printers.

The page sizes are the filter's paper table; the options set the page header
fields (cupsInteger0..13, cupsMediaType, MediaPosition) that the filter reads.
Run from this folder: ./make_ppd.py > norvex-qvgdi.ppd
(`--check FILE` exits 1 when FILE is not what it writes.)
"""
import sys

SIZES = [("Letter", 612, 792, "US Letter"), ("Legal", 612, 1008, "US Legal"),
         ("Tabloid", 792, 1224, "Tabloid"), ("A3", 842, 1191, "A3"), ("A4", 595, 842, "A4"),
         ("A5", 420, 595, "A5"), ("B4", 729, 1032, "JIS B4"), ("B5", 516, 729, "JIS B5"),
         ("B6", 363, 516, "JIS B6"), ("A6", 297, 420, "A6"), ("Legal13", 612, 936, "Foolscap"),
         ("Postcard", 284, 419, "Postcard"), ("Statement", 396, 612, "Statement"),
         ("8K", 757, 1106, "8K"), ("16K", 553, 757, "16K"), ("Oficio", 612, 965, "Oficio")]
MARGIN = 12
MEDIA = [("Plain", "Plain Paper"), ("Cardstock", "Cardstock"), ("Thick", "Thick Paper"),
         ("Laser", "Laser Paper"), ("Bond", "Bond Paper"), ("Transparency", "Transparency"),
         ("Thin", "Thin Paper"), ("Envelope", "Envelope"), ("Postcard", "Postcard"),
         ("Auto", "Automatic")]

out = []
w = out.append


def ui(key, text, default, choices, order=20):
    w(f'*OpenUI *{key}/{text}: PickOne')
    w(f'*OrderDependency: {order} AnySetup *{key}')
    w(f'*Default{key}: {default}')
    for choice, choice_text, code in choices:
        w(f'*{key} {choice}/{choice_text}: "{code}"')
    w(f'*CloseUI: *{key}')
    w('')


def pd(code):
    return f'<<{code}>>setpagedevice'


for line in ['*PPD-Adobe: "4.3"',
             '*% Printer description of the Norvex QZ58 laser printers (QVGDI job stream).',
             '*FormatVersion: "4.3"', '*FileVersion: "1.0"', '*LanguageVersion: English',
             '*LanguageEncoding: ISOLatin1', '*PCFileName: "NVQZ58.PPD"', '*Product: "(QZ58)"',
             '*Manufacturer: "Norvex"', '*ModelName: "Norvex QZ58"',
             '*ShortNickName: "Norvex QZ58"', '*NickName: "Norvex QZ58, QVGDI"',
             '*PSVersion: "(3010.000) 0"', '*LanguageLevel: "3"', '*ColorDevice: False',
             '*DefaultColorSpace: Gray', '*FileSystem: False', '*Throughput: "30"',
             '*LandscapeOrientation: Plus90', '*TTRasterizer: Type42', '*cupsVersion: 2.4',
             '*cupsModelNumber: 0', '*cupsManualCopies: False',
             '*cupsFilter2: "application/vnd.cups-raster application/vnd.cups-qvgdi 0 rastertoqvgdi"',
             '*MaxMediaWidth: "842"', '*MaxMediaHeight: "1224"', '*DriverVersion: "1.0.0"',
             '*Toolfd: "/opt/Norvex/StatusMonitor"', '*DriverFeature: "0"', '']:
    w(line)

for key in ("PageSize", "PageRegion"):
    w(f'*OpenUI *{key}/Media Size: PickOne')
    w(f'*OrderDependency: 10 AnySetup *{key}')
    w(f'*Default{key}: A4')
    for name, width, height, text in SIZES:
        w(f'*{key} {name}/{text}: "{pd(f"/PageSize[{width} {height}]/ImagingBBox null")}"')
    w(f'*CloseUI: *{key}')
    w('')
w('*DefaultImageableArea: A4')
for name, width, height, text in SIZES:
    w(f'*ImageableArea {name}/{text}: "{MARGIN} {MARGIN} {width - MARGIN} {height - MARGIN}"')
w('*DefaultPaperDimension: A4')
for name, width, height, text in SIZES:
    w(f'*PaperDimension {name}/{text}: "{width} {height}"')
w('')

ui("Resolution", "Resolution", "600dpi",
   [("600dpi", "600 DPI", pd("/HWResolution[600 600]/cupsInteger8 0")),
    ("1200dpi", "1200 DPI", pd("/HWResolution[1200 1200]/cupsInteger8 1"))])
ui("ColorModel", "Color Mode", "Gray",
   [("Gray", "Black", pd("/cupsColorSpace 0/cupsColorOrder 0/cupsBitsPerColor 8/cupsInteger4 0")),
    ("BlackRed", "Black and Red",
     pd("/cupsColorSpace 1/cupsColorOrder 0/cupsBitsPerColor 8/cupsInteger4 1"))])
ui("Duplex", "2-Sided Printing", "None",
   [("None", "Off", pd("/Duplex false/Tumble false")),
    ("DuplexNoTumble", "Long Edge", pd("/Duplex true/Tumble false")),
    ("DuplexTumble", "Short Edge", pd("/Duplex true/Tumble true"))])
ui("InputSlot", "Paper Source", "Auto",
   [("Auto", "Automatic", pd("/MediaPosition 250")), ("Tray1", "Tray 1", pd("/MediaPosition 1")),
    ("Manual", "Manual Feed", pd("/MediaPosition 0"))])
ui("MediaType", "Media Type", "Plain",
   [(name, text, pd(f"/cupsMediaType {i}")) for i, (name, text) in enumerate(MEDIA)])


def on_off(key, text, index):
    ui(key, text, "Off", [("Off", "Off", pd(f"/cupsInteger{index} 0")),
                          ("On", "On", pd(f"/cupsInteger{index} 1"))])


on_off("TonerSave", "Toner Save", 0)
on_off("Invert", "Negative Print", 1)
on_off("Mirror", "Mirror Print", 2)
on_off("ZeroEdge", "Borderless Scaling", 3)
ui("ColorLevel", "Red Detection", "Level2",
   [(f"Level{i}", f"Level {i}", pd(f"/cupsInteger5 {v}")) for i, v in ((1, 20), (2, 40), (3, 60))])
ui("JobTimeout", "Printer Timeout", "Default",
   [("Default", "Default", pd("/cupsInteger6 0")), ("T60", "60 Seconds", pd("/cupsInteger6 60")),
    ("T600", "600 Seconds", pd("/cupsInteger6 600"))])
ui("Scaling", "Scaling", "None",
   [("None", "None", pd("/cupsInteger7 0"))] +
   [(f"S{p}", f"{p} Percent", pd(f"/cupsInteger7 {p}")) for p in (25, 50, 75, 100, 125, 150, 200)])
ui("PrintMode", "Output Mode", "Normal",
   [("Normal", "Normal", pd("/cupsInteger8 0")), ("Fine600", "600 DPI Fine", pd("/cupsInteger8 2"))],
   order=30)
ui("Quality", "Print Quality", "Halftone",
   [("Halftone", "Halftone", pd("/cupsInteger10 0")), ("Border", "Sharp Edges", pd("/cupsInteger10 1")),
    ("Text", "Text Enhance", pd("/cupsInteger10 2"))])
ui("Density", "Print Density", "D3",
   [(f"D{i}", f"Level {i}", pd(f"/cupsInteger11 {i - 1}")) for i in range(1, 6)])
ui("AuthMode", "Account Dialog", "Off",
   [("Off", "Off", pd("/cupsInteger12 0")), ("Name", "Account Name", pd("/cupsInteger12 1")),
    ("NamePassword", "Account Name and Password", pd("/cupsInteger12 2"))])
ui("FitToPaper", "Fit to Paper", "Off",
   [("Off", "Off", pd("/cupsInteger13 0"))] +
   [(name, text, pd(f"/cupsInteger13 {i + 1}")) for i, (name, _, _, text) in enumerate(SIZES)])
w('*DefaultFont: Courier')
w('*Font Courier: Standard "(002.004S)" Standard ROM')
w('*% End of the Norvex QZ58 printer description')
text = "\n".join(out) + "\n"
if len(sys.argv) == 3 and sys.argv[1] == "--check":
    with open(sys.argv[2], encoding="ascii") as f:
        if f.read() != text:
            sys.exit("%s is not what make_ppd.py writes: run it again" % sys.argv[2])
elif len(sys.argv) == 1:
    sys.stdout.write(text)
else:
    sys.stderr.write("usage: make_ppd.py [--check FILE]\n")
    sys.exit(2)
