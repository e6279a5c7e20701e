@echo off
rem The nightly sync, for the Task Scheduler:
rem   nightly.cmd DATAFOLDER
rem Changes to DATAFOLDER, appends a dated line to DATAFOLDER\nightly.log,
rem and runs fileshelf.exe /u from this file's own folder with both of its
rem outputs appended to that log. A run that ends with status 1 (a page
rem that held the database, a server that did not answer) is tried again
rem after a pause: FILESHELF_TRIES runs in all (3 unless set), with
rem FILESHELF_PAUSE seconds between them (60 unless set). Ends with the
rem status of the last run.
setlocal
rem No blocks in parentheses: a folder name such as "Program Files (x86)"
rem would end one.
if "%~1"=="" goto usage
cd /d "%~1"
if errorlevel 1 goto nofolder
rem set /a counts a value that is not a number as 0: still one run at least.
set /a tries=3
if defined FILESHELF_TRIES set /a tries=FILESHELF_TRIES
if %tries% lss 1 set tries=1
set /a seconds=60
if defined FILESHELF_PAUSE set /a seconds=FILESHELF_PAUSE
if %seconds% lss 0 set seconds=0
rem ping waits a second between its echoes: one more echo than seconds.
set /a pings=seconds+1
set attempt=1
rem Each line of this file's own begins on a line of its own: the program's
rem last message may have no line end.
>>nightly.log echo.
>>nightly.log echo %date% %time% nightly.cmd: fileshelf.exe /u, run %attempt% of %tries%

:run
"%~dp0fileshelf.exe" /u >>nightly.log 2>&1
set status=%errorlevel%
if not "%status%"=="1" goto done
if %attempt% geq %tries% goto done
set /a attempt+=1
>>nightly.log echo.
>>nightly.log echo %date% %time% nightly.cmd: status 1; run %attempt% of %tries% in %seconds% seconds
ping -n %pings% 127.0.0.1 >nul
goto run

:done
>>nightly.log echo.
>>nightly.log echo %date% %time% nightly.cmd: status %status%
exit /b %status%

:usage
echo Usage: nightly.cmd DATAFOLDER
exit /b 1

:nofolder
echo nightly.cmd: cannot change to the data folder "%~1"
exit /b 1
