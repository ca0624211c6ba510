Rem What the volume console can do, on the image Image.img of this folder.
Rem The console mounts an existing Image.img by itself; a missing one is created here.
ListDrives
If %ERRORLEVEL% == 0 Goto show
Echo Image.img is missing: creating a 1.44M floppy image and filling it.
NewImage -4 Image.img
Mount Image.img
MakeDir \\.\Mt0\DEMO
CopyFile readme.txt \\.\Mt0\DEMO\README.TXT
CreateFile -p \\.\Mt0\DEMO\PATTERN.BIN 100000
:show
CheckMedia 0
Dir \\.\Mt0
Dir \\.\Mt0\DEMO
Tree \\.\Mt0
VerifyFile -c \\.\Mt0\DEMO\PATTERN.BIN
Type \\.\Mt0\DEMO\README.TXT
