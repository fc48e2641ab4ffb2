; The setup that people run by hand: what it installs, the licence, the parts
; to choose (quarvzt-i2c on the PATH among them), the folder, and a way to
; start the console or the demo at the end. Built by makensis (tools/windows/build.sh)
; with VERSION, SOURCE (the release folder), FILES and UNFILES (what to put
; in place and take away, file by file), ICON, LICENCE and OUTFILE defined.
; Silent: setup.exe /S [/ADDTOPATH] [/D=folder]; uninstall.exe /S.
Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "WinMessages.nsh"
!include "x64.nsh"

!define PRODUCT "Quarv-ZT Console"
!define PUBLISHER "Quarv"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\quarvzt-console"
!define ENVIRONMENT_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\quarvzt-console"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "BSD 3-Clause; Qt under the LGPL 3"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "This installs ${PRODUCT} ${VERSION}: the console for the Quarv/ZT I2C host adapter on a serial port, its demo on a simulated adapter (no hardware needed), and quarvzt-i2c, the same adapter from the command line.$\r$\n$\r$\nThe adapter's port is a COM port: Device Manager lists it under $\"Ports (COM && LPT)$\".$\r$\n$\r$\nClick Next to continue."
!define MUI_FINISHPAGE_RUN "$INSTDIR\quarvzt-console.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start the ${PRODUCT}"
!define MUI_FINISHPAGE_SHOWREADME ""
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Try the demo, on a simulated adapter"
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION StartDemo
!define MUI_FINISHPAGE_LINK "The README: the console, the demo and quarvzt-i2c"
!define MUI_FINISHPAGE_LINK_LOCATION "$INSTDIR\README.html"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${LICENCE}"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function StartDemo
    Exec '"$INSTDIR\quarvzt-demo.exe"'
FunctionEnd

; A folder already holding an installation of it is set up anew: the old
; uninstaller takes away what it put there (and its PATH entry), whatever its
; version, so a rebuild of the same version replaces every file in place.
Function RemoveEarlier
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 != ""
    ${AndIf} ${FileExists} "$0\uninstall.exe"
        DetailPrint "Removing the installation in $0"
        ExecWait '"$0\uninstall.exe" /S _?=$0' $1
        Delete "$0\uninstall.exe"
        RMDir "$0"
    ${EndIf}
FunctionEnd

Section "${PRODUCT}" SecProgram
    SectionIn RO
    SetRegView 64
    SetShellVarContext all
    Call RemoveEarlier
    SetOutPath "$INSTDIR"
    !include "${FILES}"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quarvzt-console.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Start menu entries" SecMenu
    SetShellVarContext all
    CreateDirectory "$SMPROGRAMS\${PRODUCT}"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\quarvzt-console.exe" "" "$INSTDIR\quarvzt-console.exe" 0 \
        SW_SHOWNORMAL "" "Open a link to a Quarv/ZT I2C host adapter and run master and slave operations"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT} Demo.lnk" "$INSTDIR\quarvzt-demo.exe" "" "$INSTDIR\quarvzt-demo.exe" 0 \
        SW_SHOWNORMAL "" "Try the Quarv/ZT console without hardware, on a simulated adapter"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT} README.lnk" "$INSTDIR\README.html"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "StartMenu" 1
SectionEnd

; The system's PATH is changed only when it could be read whole: NSIS strings
; hold 1024 characters, and a longer PATH written back cut short would lose
; every entry beyond.
Section /o "quarvzt-i2c on PATH" SecPath
    SetRegView 64
    ClearErrors
    ReadRegStr $0 HKLM "${ENVIRONMENT_KEY}" "Path"
    ${If} ${Errors}
        DetailPrint "The system's PATH was left as it was: it is too long to be changed here. Add $INSTDIR to it in System Properties."
        MessageBox MB_ICONEXCLAMATION|MB_OK "The system's PATH is too long for this setup to change it safely. Add $INSTDIR to it in System Properties > Environment Variables." /SD IDOK
    ${Else}
        Push $0
        Push "$INSTDIR"
        Call PathWithout
        Pop $1
        ${If} $1 == ""
            StrCpy $1 "$INSTDIR"
        ${Else}
            StrCpy $1 "$1;$INSTDIR"
        ${EndIf}
        WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" $1
        WriteRegDWORD HKLM "${UNINSTALL_KEY}" "OnPath" 1
        SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
    ${EndIf}
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "The console, the demo, quarvzt-i2c, the Qt libraries they use, the README and the manual pages."
    !insertmacro MUI_DESCRIPTION_TEXT ${SecMenu} "The console, the demo and the README in the Start menu."
    !insertmacro MUI_DESCRIPTION_TEXT ${SecPath} "Adds the folder to the system's PATH (for every user), so that quarvzt-i2c runs from any command prompt."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function .onInit
    ${IfNot} ${RunningX64}
        MessageBox MB_ICONSTOP|MB_OK "${PRODUCT} needs 64-bit Windows." /SD IDOK
        Abort
    ${EndIf}
    SetRegView 64
    ; On PATH when asked for, or when the installation it replaces was.
    ReadRegDWORD $2 HKLM "${UNINSTALL_KEY}" "OnPath"
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/ADDTOPATH" $1
    ${IfNot} ${Errors}
    ${OrIf} $2 == 1
        SectionSetFlags ${SecPath} ${SF_SELECTED}
    ${EndIf}
FunctionEnd

; PATH without the entries equal to a folder (as Windows compares them,
; without regard to case or a trailing backslash). In: path, folder on the
; stack (folder on top). Out: the rest, entries in their order.
!macro PATH_WITHOUT prefix
Function ${prefix}PathWithout
    Exch $R0 ; folder
    Exch
    Exch $R1 ; path
    Push $R2 ; the result
    Push $R3 ; one entry
    Push $R4 ; a character
    Push $R5
    StrCpy $R2 ""
    StrCpy $R3 ""
    loop:
        StrCpy $R4 $R1 1
        StrCpy $R1 $R1 "" 1
        ${If} $R4 == ";"
        ${OrIf} $R4 == ""
            StrCpy $R5 $R3 1 -1
            ${If} $R5 == "\"
                StrCpy $R5 $R3 -1
            ${Else}
                StrCpy $R5 $R3
            ${EndIf}
            ${If} $R3 != ""
            ${AndIf} $R5 != $R0
                ${If} $R2 == ""
                    StrCpy $R2 $R3
                ${Else}
                    StrCpy $R2 "$R2;$R3"
                ${EndIf}
            ${EndIf}
            StrCpy $R3 ""
            StrCmp $R4 "" done loop
        ${EndIf}
        StrCpy $R3 "$R3$R4"
        Goto loop
    done:
    StrCpy $R0 $R2
    Pop $R5
    Pop $R4
    Pop $R3
    Pop $R2
    Pop $R1
    Exch $R0
FunctionEnd
!macroend
!insertmacro PATH_WITHOUT ""
!insertmacro PATH_WITHOUT "un."

Section "Uninstall"
    SetRegView 64
    SetShellVarContext all
    ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "OnPath"
    ${If} $0 == 1
        ClearErrors
        ReadRegStr $1 HKLM "${ENVIRONMENT_KEY}" "Path"
        ${IfNot} ${Errors}
            Push $1
            Push "$INSTDIR"
            Call un.PathWithout
            Pop $1
            WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" $1
            SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
        ${EndIf}
    ${EndIf}
    Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
    Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT} Demo.lnk"
    Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT} README.lnk"
    RMDir "$SMPROGRAMS\${PRODUCT}"
    ; What it put there, file by file: a folder chosen by hand may hold other things.
    !include "${UNFILES}"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
