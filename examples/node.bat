@echo off
rem A node batch file for Windows, run after the door has exited: velta.exe
rem converts the node's files, and only when it succeeded is the new
rem VELTA.BAT called, which hands the caller to the next program.
rem
rem   node.bat [NODE-DIRECTORY]      (default: the current directory)
rem
rem velta.exe is taken from the folder above this one (as the zip unpacks
rem it), else from the PATH. A failed run exits with its error code (not 0),
rem empties VELTA.BAT and says why on standard error. Delayed expansion
rem stays off, so that a "!" in a caller's password is only text.
setlocal DisableDelayedExpansion
if "%~1"=="" goto node
if not exist "%~1\*" goto nonode
cd /d "%~1"
:node
set "VELTA=%~dp0..\velta.exe"
if not exist "%VELTA%" set "VELTA=velta.exe"
"%VELTA%"
if errorlevel 1 goto failed
call VELTA.BAT
exit /b

:failed
set "STATUS=%errorlevel%"
echo node.bat: velta failed with status %STATUS%; VELTA.BAT not run 1>&2
exit /b %STATUS%

:nonode
echo node.bat: there is no directory %1 1>&2
exit /b 1
