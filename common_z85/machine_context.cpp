/*
 * Builds and tears down the reference-counted device context and its command channel. Creation
 * ties the two together: the channel reports progress to a dispatcher that gets the context back
 * as its user value. The last release undoes this, giving up the lock and closing the link before
 * the memory goes.
 */
#include "common_z85/machine_context.h"

#include <new>

#include "common_z85/device_lock.h"
#include "common_z85/hid_link.h"
#include "common_z85/progress.h"
#include "core/alloc.h"

MachineContext* KV_Machine_create(ClientCheckCallback clientCheck, void* clientCheckUser,
                                  MachineProgressCallback progressCallback, void* progressUser) {
    void* block = CoreAlloc(sizeof(MachineContext));
    if (block == nullptr) {
        return nullptr;
    }
    MachineContext* context = new (block) MachineContext{};
    context->refCount.store(1);
    context->paramVersion = -1;
    context->clientCheck = clientCheck;
    context->clientCheckUser = clientCheckUser;
    context->progressCallback = progressCallback;
    context->progressUser = progressUser;

    void* channelBlock = CoreAlloc(sizeof(ReportChannel));
    if (channelBlock != nullptr) {
        ReportChannel* channel = new (channelBlock) ReportChannel{};
        channel->progress = KV_Machine_progressDispatch;
        channel->progressUser = context;
        context->channel = channel;
    }
    return context;
}

void KV_Machine_release(MachineContext* context) {
    if (context == nullptr) {
        return;
    }
    // fetch_sub returns the count before the drop: from 2, one holder remains and nothing is
    // freed; from 1, the teardown runs.
    if (context->refCount.fetch_sub(1) - 1 > 0) {
        return;
    }
    DeviceLock_release(&context->lockFd);
    if (context->channel != nullptr) {
        HidLink_close(context->channel->link);
        CoreFree(context->channel);
    }
    context->~MachineContext();
    CoreFree(context);
}
