@echo off
rem A node batch file for Windows, run after the door has exited: velta.exe
rem converts the node's files, and only when it succeeded is the new
rem VELTA.BAT called, which hands the caller to the next program.
rem
rem   node.bat [NODE-DIRECTORY]      (default: the current directory)
rem
rem velta.exe is taken from the folder above this one (as the zip unpacks
rem it), else from the PATH. A failed run exits with its error code (not 0)
rem and says why on standard error. It empties VELTA.BAT only where it took
rem the node's lock and could empty or remove the file; a run refused the
rem lock touches no file. So VELTA.BAT may still hold the previous caller
rem after a failure, and it is never called then. Every status but 0 is
rem a failure, a negative one too: Ctrl+C ends velta.exe with 0xC000013A,
rem for which "if errorlevel 1" alone is false. When the node directory
rem cannot be entered, nothing runs. Delayed expansion stays off, so that a
rem "!" in a caller's password is only text. The directory is used only as
rem "%~1", in quotes, so that a "&" or "^" in it is only text.
setlocal DisableDelayedExpansion
if "%~1"=="" goto node
rem The folder as it is named once entered (its short name, where the
rem volume keeps them), compared without case with the one entered.
set "NODEDIR="
for %%D in ("%~1\.") do set "NODEDIR=%%~sD"
rem cd sets the errorlevel to 1 when it fails, but need not set it to 0
rem when it succeeds: "(call )", which does nothing, sets it to 0 first.
rem A name too long for cd can fail with the errorlevel left at 0, so the
rem folder entered must also be the one asked for.
(call )
cd /d "%~1"
if errorlevel 1 goto nonode
for %%D in ("%CD%\.") do if /i not "%%~sD"=="%NODEDIR%" goto nonode
:node
set "VELTA=%~dp0..\velta.exe"
if not exist "%VELTA%" set "VELTA=velta.exe"
"%VELTA%"
if errorlevel 1 goto failed
if not errorlevel 0 goto failed
call VELTA.BAT
exit /b

:failed
set "STATUS=%errorlevel%"
echo node.bat: velta failed with status %STATUS%; VELTA.BAT not run 1>&2
exit /b %STATUS%

:nonode
echo node.bat: cannot change to the directory "%~1"; VELTA.BAT not run 1>&2
exit /b 1
