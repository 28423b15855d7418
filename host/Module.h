// What a native module is to the host: a class whose one instance the host makes when
// the script first reaches it, and the description of what it exports.
//
// A module lists its exported methods once, in a static `describe`, and registers
// itself from its own .cpp with `HOST_EXPORT_MODULE(Class)`:
//
//   class RNMacExample : public host::Module {
//   public:
//       static bool needsMainThreadSetup() { return false; }
//       static void describe(host::ModuleDefinition<RNMacExample>& module)
//       {
//           module.promise("doWork", &RNMacExample::doWork);   // (double, Resolve, Reject)
//           module.plain("poke", &RNMacExample::poke);         // (std::string)
//       }
//       void doWork(double amount, host::Resolve resolve, host::Reject reject);
//       void poke(std::string what);
//   };
//   HOST_EXPORT_MODULE(RNMacExample)
//
// Argument types the host converts to: platform::Value (anything, untouched),
// platform::Dictionary, platform::Array, std::string, double, bool, and std::optional of
// any of these (null or undefined give none). A script value that does not convert, or
// that is larger than the host's bounds (see js::ConversionLimits), rejects the promise
// with "INVALID_ARGUMENT" (a plain method throws a TypeError) and the method is not
// entered. Where the script's own code throws during conversion (a getter, a proxy trap),
// a plain method passes that exception on and a promise carries it as its message.
#pragma once

#include "host/ModuleBase.h"
#include "host/ModuleRegistry.h"
#include "host/Promise.h"
