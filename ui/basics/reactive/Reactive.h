#pragma once

// The window's publisher layer in one include.
#include "ui/basics/reactive/AnyCancellable.h"
#include "ui/basics/reactive/AnyPublisher.h"
#include "ui/basics/reactive/Empty.h"
#include "ui/basics/reactive/Just.h"
#include "ui/basics/reactive/MainQueue.h"
#include "ui/basics/reactive/ObservableObject.h"
#include "ui/basics/reactive/PassthroughSubject.h"
#include "ui/basics/reactive/Publisher.h"
