// The state holder base: loading/data/error with the last value kept, only
// the newest load applies, and the automatic retry schedule.
#include <QTest>

#include "core/async_state.h"
#include "support/manual_scheduler.h"

using namespace korvane::app;
using namespace korvane::app::testing;
using std::chrono::milliseconds;

namespace {

// A holder whose loads wait for the test to answer them.
class Probe : public AsyncState<int> {
 public:
  explicit Probe(Scheduler& s) : AsyncState<int>(nullptr, s) {}
  // One completion per attempt, retries included, so calls.back() answers the newest and its size
  // counts the attempts.
  std::vector<LoadDone> calls;
  void fetch() {
    load([this](LoadDone done) { calls.push_back(std::move(done)); });
  }
};

ErrorPtr failure() { return plainError(QStringLiteral("boom")); }

}  // namespace

class AsyncStateTest : public QObject {
  Q_OBJECT

 private slots:
  // The delay doubles from 200 ms and stops growing at 6400 ms, reached at the sixth retry (200 x
  // 32). Ten retries plus the first attempt make eleven calls, and the eleventh failure is the one
  // published as an error.
  void retriesTenTimesWithDoublingDelays() {
    ManualScheduler sched;
    Probe p(sched);
    int changes = 0;
    connect(&p, &StateHolderBase::changed, [&] { ++changes; });
    p.fetch();
    QCOMPARE(p.calls.size(), size_t(1));
    for (int i = 0; i < 10; ++i) {
      p.calls.back()(failure());
      // A failure with retries left stays hidden: the status remains Loading until the schedule is
      // used up.
      QVERIFY(p.isLoading());  // a retry is pending
      QVERIFY(sched.runNext());
    }
    QCOMPARE(p.calls.size(), size_t(11));
    p.calls.back()(failure());
    QVERIFY(p.hasError());
    QCOMPARE(p.error()->displayText(), QStringLiteral("Exception: boom"));
    QCOMPARE(sched.pendingCount(), 0);
    const std::vector<milliseconds> expected = {milliseconds(200),  milliseconds(400),  milliseconds(800),
                                                milliseconds(1600), milliseconds(3200), milliseconds(6400),
                                                milliseconds(6400), milliseconds(6400), milliseconds(6400),
                                                milliseconds(6400)};
    QCOMPARE(sched.requestedDelays(), expected);
    // A lower bound only, so additional notifications do not break the test.
    QVERIFY(changes >= 12);
  }

  void successAfterRetryResetsTheCount() {
    ManualScheduler sched;
    Probe p(sched);
    p.fetch();
    p.calls.back()(failure());
    sched.runNext();
    p.calls.back()(5);
    QCOMPARE(p.status(), StateHolderBase::Status::Data);
    QCOMPARE(*p.value(), 5);
    // Back at zero, so a later failure starts again with the full schedule.
    QCOMPARE(p.retryPolicy().attempts(), 0);
  }

  void errorKeepsLastValue() {
    ManualScheduler sched;
    Probe p(sched);
    p.fetch();
    p.calls.back()(7);
    p.fetch();
    QVERIFY(p.isLoading());
    QCOMPARE(*p.value(), 7);
    // A RecordException goes straight to the error state, unlike the plain failure used in the
    // other tests, and the 7 from the first load survives it.
    p.calls.back()(ErrorPtr(std::make_shared<RecordException>(QStringLiteral("bad row"))));
    QVERIFY(p.hasError());  // not retried
    QCOMPARE(sched.pendingCount(), 0);
    QCOMPARE(*p.value(), 7);
  }

  void onlyTheNewestLoadApplies() {
    ManualScheduler sched;
    Probe p(sched);
    p.fetch();
    p.fetch();
    p.calls[1](2);
    // Answered in reverse order on purpose: the older load must not overwrite the 2 already
    // applied.
    p.calls[0](1);  // late answer of the older load
    QCOMPARE(*p.value(), 2);

    // A new load also drops the older load's pending retry.
    p.fetch();
    p.calls.back()(failure());
    QCOMPARE(sched.pendingCount(), 1);
    p.fetch();
    QCOMPARE(sched.pendingCount(), 0);
    const size_t before = p.calls.size();
    // Longer than the largest delay of 6400 ms, so a retry that was still scheduled would run here
    // and add a call.
    sched.advance(milliseconds(10000));
    QCOMPARE(p.calls.size(), before);
  }

  void destroyedHolderIgnoresAnswers() {
    ManualScheduler sched;
    Probe::LoadDone done;
    {
      Probe p(sched);
      p.fetch();
      // The copy outlives the holder, and the failure on the next line leaves a retry pending when
      // the scope ends, so both ways back into a destroyed object are tried.
      done = p.calls.back();
      p.calls.back()(failure());
    }
    done(3);  // no crash, nothing to apply to
    // Passes the first retry's 200 ms, when a retry left behind would have fired.
    sched.advance(milliseconds(1000));
    QCOMPARE(sched.pendingCount(), 0);
  }
};

QTEST_GUILESS_MAIN(AsyncStateTest)
#include "async_state_test.moc"
