/* The start-up script, evaluated on the main context under the file name
 * "startupScript". It is one line; the pieces below join without breaks.
 * kx4pack --lower packs scripts/a.ts as scripts/a.js: load takes a .ts name
 * that the package lacks from that entry, and include counts both names as
 * one file. */
#ifndef KX4_BOOTSTRAP_H
#define KX4_BOOTSTRAP_H

static const char kBootstrapFileName[] = "startupScript";

static const char kBootstrapScript[] =
    "var global = this;function load(fileName, mode){var file = {};if(!mode) mode = 'DISK';if(!System.package) {"
    " System.package = new File(argv[0], 'rb'); System.package.initAFS(); }var entry = fileName;"
    "if(System.package.afs && !System.package.afs.fsd[entry] && /\\.ts$/.test(entry)) entry = String(entry).replace(/\\.ts$/, '.js');"
    "if((mode == 'AFS') || !File.status(fileName)) if(System.package.afs && System.package.afs.fsd[entry]) {"
    " file.content = System.package.extract(entry); file.time = System.package.afs.fsd[entry].time;"
    " }if(!file.content) { var diskFile = new File(fileName, 'rb'); file.content = diskFile.read();"
    " file.time = diskFile.time; diskFile.close(); }if(!file.content) { throw new Error(\"Unable to load '\" + fileName + \"'\");"
    " }if(file.content == '') { throw new Error(\"Empty file '\" + fileName + \"'\"); }return file;"
    "}function include(fileName, mode){var twin = String(fileName).replace(/\\.ts$/, '.js');"
    "if(!include.list[fileName] && !include.list[twin]){include.list[fileName] = include.list[twin] = true;"
    "System.evaluate(fileName, load(fileName, mode).content);}}include.list = {};try { include('scripts/autorun.js', 'AFS');"
    " }catch(e) { System.openConsole(); System.print(e.toSource()); if(System.getSysName('Windows')) System.getchar();"
    " }";

#endif
