; An NSIS installer that asks velquorn-cpuid-cpu-info about the processor
; before it installs anything: the classic "does this machine have AVX2,
; which build do I install?". Installers are 32-bit programs, so they take
; the 32-bit module of the win32 ZIP.
;
;   makensis -DVELQUORN_DLL=path\to\win32\bin\velquorn-cpuid-cpu-info.dll \
;            -DOUTFILE=velquorn-check.exe velquorn-check.nsi
;
; Run (silently with /S), it writes what it found to velquorn-check.txt beside
; itself: "avx2 1" or "avx2 0", then the module's report. The module's
; exports use the C calling convention (cdecl): the System plugin's "?c"
; option says so on every call.
Unicode true
Name "velquorn-cpuinfo check"
OutFile "${OUTFILE}"
RequestExecutionLevel user
ShowInstDetails nevershow

Section
  InitPluginsDir
  SetOutPath "$PLUGINSDIR"
  File "/oname=$PLUGINSDIR\velquorn-cpuid-cpu-info.dll" "${VELQUORN_DLL}"

  ; int cpuinfo_has_feature(const char* name): 1, 0, or -1 for an unknown name.
  System::Call '$PLUGINSDIR\velquorn-cpuid-cpu-info.dll::cpuinfo_has_feature(m "avx2") i .r0 ?c'
  ; const char* cpuinfo_get_json(void): the report, owned by the module. An
  ; NSIS string holds 1024 characters, and the report can be longer, so the
  ; text is copied out in pieces of 200 bytes until its end.
  System::Call "$PLUGINSDIR\velquorn-cpuid-cpu-info.dll::cpuinfo_get_json() p .r1 ?c"

  FileOpen $2 "$EXEDIR\velquorn-check.txt" w
  FileWrite $2 "avx2 $0$\r$\n"
  IntCmp $1 0 done
  piece:
    System::Call "*$1(&m200 .r3)"
    StrLen $4 $3
    IntCmp $4 0 done
    FileWrite $2 $3
    IntOp $1 $1 + $4
    Goto piece
  done:
  FileWrite $2 "$\r$\n"
  FileClose $2

  ; Install the build that suits the processor here, say:
  ;   StrCmp $0 1 0 +3
  ;     File "/oname=$INSTDIR\app.exe" "build-avx2\app.exe"
  ;     Goto +2
  ;   File "/oname=$INSTDIR\app.exe" "build-sse2\app.exe"
  ; The module is unloaded with the plugins' folder when the installer ends.
SectionEnd
