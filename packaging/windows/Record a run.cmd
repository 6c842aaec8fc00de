@echo off
rem Records one run of zelm-exerciser, the recorder in front of the ZELM.dll
rem beside it, and makes the page that says how it went: zelm-trace record
rem does it all and says where the page is. The window stays open at the end.
setlocal
if not exist "%~dp0zelm-trace.exe" (
  echo zelm-trace.exe is not in this folder. Unpack the whole zip into a
  echo folder first, then double-click "Record a run.cmd" there.
  echo.
  pause
  exit /b 1
)
"%~dp0zelm-trace.exe" record
set status=%errorlevel%
echo.
pause
exit /b %status%
