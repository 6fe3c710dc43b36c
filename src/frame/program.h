// The program's entry, as DOS starts it: argv[0] is the DOS path of the
// program file, argv[1..] the control arguments. Returns the exit status of an
// early stop; every later end goes through the exit path, which ends the process.
#pragma once

namespace frame {

int drexa_main(int argc, char** argv);

}  // namespace frame
