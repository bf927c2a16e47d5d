// Benchmarks of the window description format and of the house button's presets:
//   QT_QPA_PLATFORM=offscreen <build>/bench/controls/controls_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>

#include "ebotoes2.h"
#include "formdesc.h"

namespace {

// The path comes from the FORM_FILE macro; when the file cannot be opened the array is empty and
// every benchmark then times empty input.
QByteArray FormText() {
  QFile file(QStringLiteral(FORM_FILE));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void BM_ParseForm(benchmark::State& state) {
  const QByteArray text = FormText();
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the loop variable only counts
  for (auto _ : state) {
    // A fresh root each time, so every parse starts from an empty object.
    formdesc::Object root;
    QString error;
    benchmark::DoNotOptimize(formdesc::Parse(text, &root, &error));
  }
  // Throughput is the description's size times the iterations run.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}
BENCHMARK(BM_ParseForm);

void BM_WriteForm(benchmark::State& state) {
  formdesc::Object root;
  QString error;
  // Parsed once outside the loop, so only Write is timed.
  formdesc::Parse(FormText(), &root, &error);
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the loop variable only counts
  for (auto _ : state) benchmark::DoNotOptimize(formdesc::Write(root));
}
BENCHMARK(BM_WriteForm);

void BM_ApplyKind(benchmark::State& state) {
  TeBitBtn2 button;
  int kind = 1;
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the loop variable only counts
  for (auto _ : state) {
    button.SetKindPersonalizado(static_cast<TKindPersonalizado>(kind));
    // Cycles through 1 to kKindCount - 1 and never applies 0: with kKindCount 5, kind 4 gives 4 %
    // 4 + 1 = 1.
    kind = kind % (kKindCount - 1) + 1;
  }
}
BENCHMARK(BM_ApplyKind);

void BM_ReadButton(benchmark::State& state) {
  formdesc::Object root;
  QString error;
  formdesc::Parse(FormText(), &root, &error);
  const formdesc::Object* desc = root.FindChild(QStringLiteral("btnImportar"));
  // Without the button's description the benchmark is skipped instead of timing nothing.
  if (!desc) {
    state.SkipWithError("btnImportar not in the description");
    return;
  }
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the loop variable only counts
  for (auto _ : state) {
    // A new button each time, so every read starts from the button's default state.
    TeBitBtn2 button;
    benchmark::DoNotOptimize(button.ReadProperties(*desc, &error));
  }
}
BENCHMARK(BM_ReadButton);

}  // namespace

int main(int argc, char** argv) {
  // The widgets the benchmarks create need the application object to exist first.
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
