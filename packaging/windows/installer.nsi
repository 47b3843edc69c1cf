; The Windows installer: a per-user install of quorvane.exe under
; %LOCALAPPDATA%\Programs\Quorvane with uninstall.exe beside it (the updater
; takes that file as the sign of an installed copy) and a Start-menu entry.
; /S installs silently; /PASSIVE, which the updater passes, shows only the
; progress, asks nothing and starts the program again when done.
; The uninstaller removes the program, its shortcut and its start-at-logon
; value; the data folder is the user's and stays. Neither leaves anything
; in the user's Temp folder.
;
; makensis -DVERSION=x.y.z -DPROGRAM=<quorvane.exe> -DICON=<icon.ico>
;          -DOUTFILE=<setup.exe> installer.nsi

!ifndef VERSION | PROGRAM | ICON | OUTFILE
  !error "VERSION, PROGRAM, ICON and OUTFILE must be defined"
!endif

Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!define PRODUCT "Quorvane"
!define EXE "quorvane.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; Where Task Manager records the value switched off.
!define APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
; The program's autostart writes its production identifier as the value name.
!define RUN_VALUE "app.quorvane.connector"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=0 "LegalCopyright" ""

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "WinMessages.nsh"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

Var Passive

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The first is the fallback; otherwise the user's interface language picks.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "Japanese"
!insertmacro MUI_LANGUAGE "Korean"

LangString ProgramRunning ${LANG_ENGLISH} "${PRODUCT} is still running. Quit it from its tray icon, then choose Retry."
LangString ProgramRunning ${LANG_SIMPCHINESE} "${PRODUCT} 仍在运行。请从托盘图标退出，然后选择“重试”。"
LangString ProgramRunning ${LANG_JAPANESE} "${PRODUCT} はまだ実行中です。トレイアイコンから終了してから［再試行］を選んでください。"
LangString ProgramRunning ${LANG_KOREAN} "${PRODUCT}이(가) 아직 실행 중입니다. 트레이 아이콘에서 종료한 다음 [다시 시도]를 선택하세요."

; Removes the program file, waiting up to 10 s for a running copy to end
; (the updater's program exits right after it starts this installer), then
; asking; silently, a program that stays running aborts.
!macro DEFINE_REMOVE_PROGRAM prefix
Function ${prefix}RemoveProgram
  StrCpy $R9 0
  retry:
    ClearErrors
    Delete "$INSTDIR\${EXE}"
    IfErrors 0 done
    IntOp $R9 $R9 + 1
    IntCmp $R9 40 ask 0 ask
    Sleep 250
    Goto retry
  ask:
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(ProgramRunning)" /SD IDCANCEL IDRETRY again
    Abort
  again:
    StrCpy $R9 0
    Goto retry
  done:
FunctionEnd
!macroend
!insertmacro DEFINE_REMOVE_PROGRAM ""
!insertmacro DEFINE_REMOVE_PROGRAM "un."

Function .onInit
  SetShellVarContext current
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/PASSIVE" $R1
  ${If} ${Errors}
    StrCpy $Passive 0
  ${Else}
    StrCpy $Passive 1
    SetAutoClose true
  ${EndIf}
FunctionEnd

Function SkipWhenPassive
  ${If} $Passive == 1
    Abort
  ${EndIf}
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  Call RemoveProgram
  File "/oname=${EXE}" "${PROGRAM}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; An update started by the program brings it back once it is replaced.
  ${If} $Passive == 1
    Exec '"$INSTDIR\${EXE}"'
  ${EndIf}
SectionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

; uninstall.exe cannot remove itself while it runs, so NSIS runs the
; uninstaller from a copy of itself in %TEMP%\~nsuN.tmp and only asks
; Windows to delete that copy at the next restart, which a per-user account
; may not do. The copy therefore leaves a hidden cmd behind that deletes it
; and its folder as soon as it has exited (retrying for up to a minute);
; rmdir without /s removes the folder only when nothing else is in it.
Function un.RemoveOwnCopy
  ; Run in place (_?=): there is no copy.
  StrCmp $EXEDIR $INSTDIR done
  ${GetFileName} $EXEDIR $R0
  StrCpy $R0 $R0 4
  StrCmp $R0 "~nsu" 0 done
  ; Neither this copy nor the cmd may stand in the folder (a process's
  ; current folder cannot be removed).
  SetOutPath "$TEMP"
  ExecShell "open" "$SYSDIR\cmd.exe" '/d /s /c "for /l %i in (1,1,60) do (del /f /q "$EXEPATH" 2>nul & rmdir "$EXEDIR" 2>nul & if exist "$EXEDIR" (ping -n 2 127.0.0.1 >nul) else (exit))"' SW_HIDE
  done:
FunctionEnd

; The last thing the copy does: after the window closes, or at the end of a
; silent run, whatever its outcome.
Function un.onGUIEnd
  Call un.RemoveOwnCopy
FunctionEnd

Function un.onUninstSuccess
  IfSilent 0 +2
  Call un.RemoveOwnCopy
FunctionEnd

Function un.onUninstFailed
  IfSilent 0 +2
  Call un.RemoveOwnCopy
FunctionEnd

; A running copy is asked to end as the tray's Quit ends it: WM_CLOSE to
; its shell window (the hidden top-level window each running copy has),
; which runs its orderly stop; then up to 20 s for every such window to go.
Function un.AskProgramToEnd
  StrCpy $R8 0
  StrCpy $R7 0
  ask:
    FindWindow $R7 "QuorvaneShell" "" 0 $R7
    StrCmp $R7 0 wait
    SendMessage $R7 ${WM_CLOSE} 0 0 /TIMEOUT=5000
    Goto ask
  wait:
    FindWindow $R7 "QuorvaneShell"
    StrCmp $R7 0 done
    IntOp $R8 $R8 + 1
    IntCmp $R8 80 done 0 done
    Sleep 250
    Goto wait
  done:
FunctionEnd

Section "Uninstall"
  Call un.AskProgramToEnd
  Call un.RemoveProgram
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  DeleteRegValue HKCU "${APPROVED_KEY}" "${RUN_VALUE}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$INSTDIR\uninstall.exe"
  ; Only our own files: a folder the user chose keeps whatever else is in it.
  RMDir "$INSTDIR"
  ; The window's browser profile beside the data folder (the browser's
  ; cache and the page's own settings; the data folder itself stays).
  RMDir /r "$PROFILE\.velk-bridge-window"
SectionEnd
