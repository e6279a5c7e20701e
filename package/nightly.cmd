@echo off
rem The nightly sync, for the Task Scheduler:
rem   nightly.cmd DATAFOLDER [PUBLISHED]
rem Changes to DATAFOLDER, appends a dated line to DATAFOLDER\nightly.log,
rem and runs fileshelf.exe /u from this file's own folder with both of its
rem outputs appended to that log. A run that ends with status 1 (a page
rem that held the database, a server that did not answer) is tried again
rem after a pause: FILESHELF_TRIES runs in all (3 unless set), with
rem FILESHELF_PAUSE seconds between them (60 unless set). A value that is
rem not a whole number is not used: the default is, and the log says so.
rem
rem PUBLISHED is the path of the database file that web pages read. After
rem a sync that ended with status 0, fileshelf.exe /p PUBLISHED publishes
rem fileshelf.db there (the program checks that the sync finished, makes a
rem clean copy and writes it into PUBLISHED while the pages' readers wait,
rem FILESHELF_WAIT seconds at most: 30 unless set, and not used unless a
rem whole number up to 2147483, the most that /p takes); a /p that ends
rem with status 1 (a page that held the copy past its wait, a sync that did
rem not finish) is tried again in the same way.
rem
rem Ends with 0 when the sync and, when asked, the publish succeeded, and
rem with 1 (or the program's own status) otherwise; the log says which
rem failed. A call without DATAFOLDER, with one it cannot change to, or
rem while DATAFOLDER\nightly.log cannot be written (another nightly.cmd
rem has it open) also leaves a dated line in nightly.log beside this file
rem (where that folder may be written; else cmd says that it may not), so
rem that a scheduled task that fails at once leaves a trace.
rem
rem While a night runs, nightly.running in DATAFOLDER holds the date and
rem time it started; the night removes it after its last line. A night that
rem finds one left by an earlier night (killed, or the machine stopped)
rem first says so in nightly.log, then runs as usual.
rem
rem Nothing that this file runs is looked for: cmd looks for a command in
rem the current folder, which is the data folder, before PATH's folders,
rem and either may hold a program of another account's. So every program
rem is named by its full path: fileshelf.exe beside this file, and ping in
rem the system's folder.
rem
rem Every path goes in double quotes wherever it is printed or passed. The
rem data folder and PUBLISHED are never expanded into a line of this file
rem from a variable: unquoted, cmd would take & ^ ( ) in them for its own
rem syntax, and cmd under Wine expands percent signs and ! in what it has
rem expanded once more. They are read back through "set" by for /f
rem (:quoted), whose values cmd takes as text. Delayed expansion stays
rem off, so that ! is a character like any other. The text of
rem nightly.running, which this file wrote but which may have been
rem replaced, is taken as the paths are (:notended).
setlocal disabledelayedexpansion
rem No blocks in parentheses: a folder name such as "Program Files (x86)"
rem would end one. Branches are "if errorlevel" and goto: && and || are
rem not taken alike by every cmd.
set "here=%~dp0"
set "ping=%SystemRoot%\System32\ping.exe"
if "%~1"=="" goto usage
set "published=%~f2"
cd /d "%~1"
if errorlevel 1 goto nofolder

rem The whole night writes to its standard output, which is nightly.log,
rem opened once for it. cmd opens a file it redirects to without sharing
rem writes, so while one night runs, a second nightly.cmd for the same data
rem folder cannot open the log: its call does not run at all, "ran" stays
rem unset, and it ends with status 1 instead of 0 having done nothing.
set "ran="
set status=1
call :night >>nightly.log 2>&1
if not defined ran goto logheld
exit /b %status%

:night
set ran=1
set /a tries=3
set triesnote=
call :wholenumber tries FILESHELF_TRIES
if errorlevel 1 set "triesnote=; FILESHELF_TRIES is not a whole number, so 3 runs"
if %tries% lss 1 set tries=1
set /a seconds=60
set pausenote=
call :wholenumber seconds FILESHELF_PAUSE
if errorlevel 1 set "pausenote=; FILESHELF_PAUSE is not a whole number, so 60 seconds"
set /a wait=30
set waitnote=
call :wholenumber wait FILESHELF_WAIT 2147483
set waitread=%errorlevel%
if %waitread%==1 set "waitnote=; FILESHELF_WAIT is not a whole number, so 30 seconds"
if %waitread%==2 set "waitnote=; FILESHELF_WAIT is more than 2147483, so 30 seconds"
rem ping waits a second between its echoes: one more echo than seconds.
set /a pings=seconds+1
set secondsword=seconds
if %seconds%==1 set secondsword=second
set attempt=1
rem Each line of this file's own begins on a line of its own: the program's
rem last message may have no line end, nor may an earlier night's last line,
rem cut off by a kill.
set "started=%date% %time%"
echo.
if exist "nightly.running" call :notended
>"nightly.running" echo %started%
echo %started% nightly.cmd: fileshelf.exe /u, run %attempt% of %tries%%triesnote%%pausenote%%waitnote%

:run
"%here%fileshelf.exe" /u
set status=%errorlevel%
if not "%status%"=="1" goto synced
if %attempt% geq %tries% goto synced
set /a attempt+=1
echo.
echo %date% %time% nightly.cmd: status 1; run %attempt% of %tries% in %seconds% %secondsword%
"%ping%" -n %pings% 127.0.0.1 >nul
goto run

:synced
echo.
if not defined published goto done
if not "%status%"=="0" goto syncfailed
set attempt=1
call :quoted published "%date% %time% nightly.cmd: the sync succeeded; fileshelf.exe /p " ", try %attempt% of %tries%"

:publish
for /f "tokens=1* delims==" %%a in ('set published') do if /i "%%a"=="published" "%here%fileshelf.exe" /p "%%b" %wait%
set status=%errorlevel%
echo.
if "%status%"=="0" goto published
if not "%status%"=="1" goto publishfailed
if %attempt% geq %tries% goto publishfailed
set /a attempt+=1
echo %date% %time% nightly.cmd: the publish ended with status 1; try %attempt% of %tries% in %seconds% %secondsword%
"%ping%" -n %pings% 127.0.0.1 >nul
goto publish

:published
call :quoted published "%date% %time% nightly.cmd: published " ""
goto done

:syncfailed
call :quoted published "%date% %time% nightly.cmd: the sync failed; " " is unchanged"
goto done

:publishfailed
set triesword=tries
if %attempt%==1 set triesword=try
call :quoted published "%date% %time% nightly.cmd: the publish failed in %attempt% %triesword%; " " is unchanged"
if "%status%"=="0" set status=1

:done
echo %date% %time% nightly.cmd: status %status%
rem A folder of that name is not this file's: del would empty it, asking
rem first, and go on asking where no one answers.
if not exist "nightly.running\*" del "nightly.running" 2>nul
exit /b %status%

rem The line that a night writes first when it finds the mark of an earlier
rem night: the date and time in the mark, its last line. The mark is read
rem by type in a for /f of its own (cmd under Wine runs the text after
rem "do" as a command when for /f cannot open a file, and a folder of that
rem name cannot be opened), and its text goes into the line by :told, as
rem text, never expanded into a line of this file.
:notended
set "earlier="
for /f "delims=" %%s in ('type "nightly.running" 2^>nul') do set "earlier=%%s"
if not defined earlier set "earlier=an unknown time"
call :told earlier "%started% nightly.cmd: the night that started at " " did not end (killed, or the machine stopped)"
exit /b 0

rem Writes one line: the text %2, the value of the variable %1 in double
rem quotes, the text %3. The value comes from "set %1" through for /f, so
rem that cmd takes it as text.
:quoted
for /f "tokens=1* delims==" %%a in ('set %1') do if /i "%%a"=="%1" echo %~2"%%b"%~3
exit /b 0

rem The same without the quotes.
:told
for /f "tokens=1* delims==" %%a in ('set %1') do if /i "%%a"=="%1" echo %~2%%b%~3
exit /b 0

rem Sets the variable named %1 to the value of the variable named %2 when
rem that is a whole number written in digits alone (leading zeros dropped,
rem nine digits at most, and %3 at most where given); %1 is left as it is,
rem with status 1 when %2 is set to anything else, status 2 when it is a
rem larger number (more than nine digits counts as larger), and status 0
rem when %2 is not set.
:wholenumber
if not defined %2 exit /b 0
call set "digits=%%%2%%"
set "notdigits="
for /f "delims=0123456789" %%a in ("%digits%") do set notdigits=1
if defined notdigits exit /b 1
for /f "tokens=* delims=0" %%a in ("%digits%") do set "digits=%%a"
rem The first nine digits against all of them: Wine's cmd gives junk for
rem a part that starts past the end of a short text.
if not "%digits:~0,9%"=="%digits%" exit /b 2
set /a number=digits
if not "%~3"=="" if %number% gtr %~3 exit /b 2
set /a %1=number
exit /b 0

:logheld
for %%d in (.) do set "datafolder=%%~fd"
call :quoted datafolder "nightly.cmd: cannot write nightly.log in the data folder " " (another nightly.cmd is running there, or this account may not write it); nothing was run"
>>"%here%nightly.log" call :quoted datafolder "%date% %time% nightly.cmd: cannot write nightly.log in the data folder " " (another nightly.cmd is running there, or this account may not write it); nothing was run"
exit /b 1

:usage
echo Usage: nightly.cmd DATAFOLDER [PUBLISHED]
>>"%here%nightly.log" echo %date% %time% nightly.cmd: no data folder given; Usage: nightly.cmd DATAFOLDER [PUBLISHED]
exit /b 1

:nofolder
set "datafolder=%~1"
call :quoted datafolder "nightly.cmd: cannot change to the data folder " ""
>>"%here%nightly.log" call :quoted datafolder "%date% %time% nightly.cmd: cannot change to the data folder " ""
exit /b 1
