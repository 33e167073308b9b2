#pragma once
// The camera processing pipeline: per-camera instances and their registry.
#include "cv_engine/cctv_geometry.h"
#include "cv_engine/cctv_instance.h"
#include "cv_engine/cctv_manager.h"
#include "cv_engine/cctv_vote.h"
