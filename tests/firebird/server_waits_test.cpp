// The waits on the Firebird server: a call is ended for no answer only once it has waited
// that long, whatever the millisecond it began in.
#include <gtest/gtest.h>
#include <os/os.h>

#include <cstdint>

#include "server_waits.h"

namespace firebird::detail {
namespace {

int cancelamentos = 0;

ISC_STATUS CancelaFalso(ISC_STATUS*, isc_db_handle*, ISC_USHORT) {
  ++cancelamentos;
  return 0;
}

// A clock that stands still unless moved.
class RelogioParado final : public os::Clock {
 public:
  std::uint64_t ms = 0;
  std::uint64_t Nanos() override { return ms * 1'000'000; }
  void Sleep(std::uint64_t nanos) override { ms += nanos / 1'000'000; }
};

TEST(ServerWaits, UmaChamadaSoAcabaPorFaltaDeRespostaDepoisDaEspera) {
  RelogioParado relogio;
  os::ReplaceClock(&relogio);
  ClientApi api;
  api.cancel_operation = &CancelaFalso;
  ServerWaits waits;
  waits.Attach(&api, 1);
  waits.SetAnswerTimeoutMs(20000);
  cancelamentos = 0;
  // Begun in an even millisecond and looked at in the same one, then in every other
  // millisecond up to the limit: nothing is ended.
  for (const std::uint64_t inicio : {1000, 1001}) {
    relogio.ms = inicio;
    waits.Begin();
    waits.Tick();
    relogio.ms = inicio + 19999;
    waits.Tick();
    EXPECT_EQ(waits.Ended(), ServerWaits::Ending::None) << inicio;
    EXPECT_EQ(cancelamentos, 0) << inicio;
    waits.End();
  }
  // At the limit it is.
  relogio.ms = 50000;
  waits.Begin();
  relogio.ms = 70000;
  waits.Tick();
  EXPECT_EQ(waits.Ended(), ServerWaits::Ending::NoAnswer);
  EXPECT_EQ(cancelamentos, 1);
  os::ReplaceClock(nullptr);
}

}  // namespace
}  // namespace firebird::detail
