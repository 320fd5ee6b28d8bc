/* The start-up script, evaluated on the main context under the file name
 * "startupScript". It is one line; the pieces below join without breaks.
 * kx4pack --lower packs scripts/a.ts as scripts/a.js: load takes a .ts name
 * that the package lacks from that entry, and include counts both names as
 * one file.
 *
 * It comes in two forms that differ only in the catch clause, which reports
 * an exception that leaves the application and ends the process with code 1
 * (System.exit(1)): kx4.exe takes kBootstrapAttended when a person is at the
 * screen (no standard handle given, a visible window station: see
 * startedByPerson in startup.h), and kBootstrapUnattended for every other
 * start (a service, redirected output, a supervisor), which must print the
 * report where output goes and never wait for a key. */
#ifndef KX4_BOOTSTRAP_H
#define KX4_BOOTSTRAP_H

static const char kBootstrapFileName[] = "startupScript";

#define KX4_BOOTSTRAP_BODY                                                                                            \
    "var global = this;function load(fileName, mode){var file = {};if(!mode) mode = 'DISK';if(!System.package) {"    \
    " System.package = new File(argv[0], 'rb'); System.package.initAFS(); }var entry = fileName;"                    \
    "if(System.package.afs && !System.package.afs.fsd[entry] && /\\.ts$/.test(entry)) entry = String(entry).replace(/\\.ts$/, '.js');" \
    "if((mode == 'AFS') || !File.status(fileName)) if(System.package.afs && System.package.afs.fsd[entry]) {"       \
    " file.content = System.package.extract(entry); file.time = System.package.afs.fsd[entry].time;"                 \
    " }if(!file.content) { var diskFile = new File(fileName, 'rb'); file.content = diskFile.read();"                  \
    " file.time = diskFile.time; diskFile.close(); }if(!file.content) { throw new Error(\"Unable to load '\" + fileName + \"'\");" \
    " }if(file.content == '') { throw new Error(\"Empty file '\" + fileName + \"'\"); }return file;"                 \
    "}function include(fileName, mode){var twin = String(fileName).replace(/\\.ts$/, '.js');"                         \
    "if(!include.list[fileName] && !include.list[twin]){include.list[fileName] = include.list[twin] = true;"         \
    "System.evaluate(fileName, load(fileName, mode).content);}}include.list = {};try { include('scripts/autorun.js', 'AFS');" \
    " }"

// A person at the screen: a console opens, shows the report and waits for a key.
static const char kBootstrapAttended[] = KX4_BOOTSTRAP_BODY
    "catch(e) { System.openConsole(); System.print(e.toSource()); if(System.getSysName('Windows')) System.getchar();"
    " System.exit(1); }";

// Anyone else: the report goes where output goes, and nothing waits.
static const char kBootstrapUnattended[] = KX4_BOOTSTRAP_BODY
    "catch(e) { System.print(e.toSource()); System.exit(1); }";

#undef KX4_BOOTSTRAP_BODY

#endif
