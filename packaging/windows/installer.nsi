; The Windows installer of Vesk Holvane, made with NSIS by tools/package-windows.sh:
;
;   makensis -INPUTCHARSET UTF8 -DVERSION=1.0 -DFILES=files.nsh -DICON=assets/icon.ico
;            -DOUTFILE=vesk-holvane-1.0-windows-x64-setup.exe packaging/windows/installer.nsi
;
; FILES is written by that script from the release folder: the macro VH_INSTALL_FILES (SetOutPath
; and File lines, in sorted order, so that two builds pack the files alike) and VH_REMOVE_FILES
; (the matching Delete and RMDir lines).
;
; For the current user only, with no administrator rights: the program goes to
; %LOCALAPPDATA%\Programs\Vesk Holvane, a folder the user may write, because the program keeps its
; settings file ruzazezu.ini beside its executable. The installer never ships that file, so an
; upgrade keeps the player's; the uninstaller asks before removing it (default: keep it), and keeps
; it when run silently (/S).

Unicode true
; 64-bit, like the program: Wine without its 32-bit part (as on the build machine) runs it too.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include Sections.nsh

!define NAME "Vesk Holvane"
!define PROGRAM "vesk-holvane.exe"
!define UNINSTALLER "desinstalar.exe"
!define SETTINGS "ruzazezu.ini"
!define SHORTCUT "${NAME}.lnk"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VeskHolvane"

Name "${NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${NAME}"
; An upgrade goes where the earlier version was installed.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${NAME} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0.0"
VIFileVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=1046 "ProductName" "${NAME}"
VIAddVersionKey /LANG=1046 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1046 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1046 "FileDescription" "Instalador do ${NAME}"
VIAddVersionKey /LANG=1046 "CompanyName" "${NAME}"
VIAddVersionKey /LANG=1046 "LegalCopyright" "Licença MIT"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "Este assistente instala o ${NAME} ${VERSION}, o lobby e lançador de partidas em rede do Duke Nukem 3D.$\r$\n$\r$\nA instalação é só para você e não pede permissão de administrador. As suas configurações (ruzazezu.ini) ficam na pasta do programa e são mantidas quando você instala uma versão nova por cima.$\r$\n$\r$\n$_CLICK"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!define MUI_FINISHPAGE_RUN_TEXT "Abrir o ${NAME} agora"

!insertmacro MUI_PAGE_WELCOME
; The list of components as wide as the page, the description under it: beside the description
; the list was 168 pixels wide under Wine, which cut "Atalho na área de trabalho" at its edge and
; put a scroll bar under it; now 337.
!define MUI_COMPONENTSPAGE_SMALLDESC
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "PortugueseBR"

!include "${FILES}"

; A running program's executable cannot be replaced or deleted (Windows keeps it open), and the
; installer would skip it without a word when silent, leaving old and new files mixed; so the
; player is asked to close it first. Opening the file for writing fails while it runs.
!macro VH_PROGRAM_CLOSED_OR_QUIT
  ${Do}
    ClearErrors
    ${IfNot} ${FileExists} "$INSTDIR\${PROGRAM}"
      ${Break}
    ${EndIf}
    FileOpen $0 "$INSTDIR\${PROGRAM}" a
    ${IfNot} ${Errors}
      FileClose $0
      ${Break}
    ${EndIf}
    ${If} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "O ${NAME} está aberto. Feche-o (menu Arquivo, Sair) e clique em Repetir." /SD IDCANCEL IDCANCEL`
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${Loop}
!macroend

Section "${NAME}" SecProgram
  SectionIn RO
  !insertmacro VH_PROGRAM_CLOSED_OR_QUIT
  !insertmacro VH_INSTALL_FILES
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortcut "$SMPROGRAMS\${SHORTCUT}" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; "Apps and features" shows EstimatedSize, in KiB.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Atalho na área de trabalho" SecDesktop
  CreateShortcut "$DESKTOP\${SHORTCUT}" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0
SectionEnd

; An upgrade without the desktop shortcut takes away the one an earlier install made.
Section "-desktop shortcut not chosen"
  ${IfNot} ${SectionIsSelected} ${SecDesktop}
    Delete "$DESKTOP\${SHORTCUT}"
  ${EndIf}
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "O programa, as bibliotecas do Qt que ele usa e um atalho no menu Iniciar."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecDesktop} "Um atalho para o ${NAME} na área de trabalho."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function un.onInit
  !insertmacro VH_PROGRAM_CLOSED_OR_QUIT
FunctionEnd

Section "Uninstall"
  !insertmacro VH_REMOVE_FILES
  Delete "$INSTDIR\${UNINSTALLER}"
  Delete "$SMPROGRAMS\${SHORTCUT}"
  Delete "$DESKTOP\${SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${If} ${FileExists} "$INSTDIR\${SETTINGS}"
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "Apagar também as suas configurações (apelido, pasta do jogo e senha, no arquivo ${SETTINGS})?$\r$\n$\r$\nSe você escolher Não, elas ficam em $INSTDIR e serão usadas se o ${NAME} for instalado de novo." /SD IDNO IDNO keep
    Delete "$INSTDIR\${SETTINGS}"
    keep:
  ${EndIf}
  ; Only when nothing else is left in it.
  RMDir "$INSTDIR"
SectionEnd
