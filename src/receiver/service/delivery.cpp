#include "receiver/service/delivery.hpp"

#include "localization/messages.hpp"
#include "protocol/ledger.hpp"
#include "protocol/wire.hpp"
#include "receiver/service/notice_queue.hpp"

#include <exception>
#include <utility>

namespace vantorel::receiver {

namespace {

namespace messages = localization::messages;

}  // namespace

Delivery::Delivery(protocol::Ledger& ledger, std::shared_ptr<Injector> injector, NoticeQueue& notices)
    : ledger_(&ledger), injector_(std::move(injector)), notices_(notices) {}

Delivery::Result Delivery::deliver(const protocol::Event& event, StatusReplies& replies) {
    MutexLock input(input_lock_);
    if (stopping_) return Result::stopping;
    if (!armed_) {
        // Before the answer, as every notice: once the phone has its answer, the window has the notice.
        if (unarmed_notices_) notices_.push({std::string(messages::SCAN_WHILE_OFF), {}});
        replies.send(event.id, "not_armed");
        return Result::answered;
    }
    try {
        injector_->ready();
    } catch (const std::exception& failure) {
        // Any failure of the injector's own check means "cannot type now".
        notices_.push(Notice::failed(failure));
        replies.send(event.id, "not_ready");
        return Result::answered;
    }
    const protocol::Ledger::Reservation reservation = ledger_->reserve(event.id, event.kind, event.text);
    try {
        replies.send(event.id, reservation.status);
    } catch (...) {
        // The text will never be typed: the next start must not report it as cut off.
        if (reservation.fresh) {
            try {
                ledger_->forget_unfinished(event.id);
            } catch (const std::exception&) {
                // Then it is reported after all; the failed answer is the failure to pass on.
            }
        }
        throw;
    }
    if (!reservation.fresh) return Result::answered;

    std::string outcome = "input_sent";
    try {
        injector_->post(event.text, suffix_);
    } catch (const std::exception& failure) {
        // The row must get an outcome whatever the injector threw.
        outcome = "input_failed";
        notices_.push({std::string(messages::TYPING_FAILED), {{"error", NoticeValue::failed(failure)}}, NoticeKind::reason});
    }
    ledger_->finish(event.id, outcome);
    // A failure's reason stays under the outcome until a text is typed again.
    notices_.push({std::string(messages::EVENT_OUTCOME),
                   {{"kind", NoticeValue::kind_of_event(event.kind)},
                    {"status", NoticeValue::status_of_event(outcome)},
                    {"value", NoticeValue::counted(event.text.size())}},
                   outcome == "input_sent" ? NoticeKind::news : NoticeKind::status});
    replies.send(event.id, outcome);
    return Result::answered;
}

bool Delivery::set_armed(bool enabled, bool prompt) {
    if (enabled && !injector_->trusted(prompt)) return false;
    MutexLock input(input_lock_);
    armed_ = enabled && !stopping_;
    return true;
}

void Delivery::stop() {
    stopping_ = true;
    armed_ = false;
}

void Delivery::close() {
    MutexLock input(input_lock_);
    armed_ = false;
    ledger_->close();
}

}  // namespace vantorel::receiver
