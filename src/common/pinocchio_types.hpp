// The Pinocchio model and data the SDK builds: double, and a joint collection of the eight joint
// kinds a URDF turns into (revolute and prismatic, about a principal axis or any other).
//
// Pinocchio's default collection holds 25 kinds (free-flyer, spherical, helical, composite, ...),
// and every algorithm visits all of them: compiled for these eight, the algorithms take a third
// of the time and half the memory to compile, and the joint variants are smaller at run time.
// The arithmetic of each joint is Pinocchio's own, so results are the same to the last bit.
//
// The model's and data's members are compiled in pinocchio_algorithms.cpp alone and declared
// `extern` here, as pinocchio_algorithms.hpp does for the algorithms.
#pragma once

// Pinocchio sets Boost.MPL's container limits, so it must come before any Boost header.
#include <pinocchio/fwd.hpp>

#include <boost/variant.hpp>
#include <boost/variant/recursive_wrapper.hpp>
#include <pinocchio/multibody/data.hpp>
#include <pinocchio/multibody/joint/joints.hpp>
#include <pinocchio/multibody/model.hpp>
#include <string>

namespace korvo::vyr_impl {

template <typename ScalarType, int OptionsValue>
struct JointCollectionTpl {
  typedef ScalarType Scalar;
  enum { Options = OptionsValue };

  typedef pinocchio::JointModelRevoluteTpl<Scalar, Options, 0> JointModelRX;
  typedef pinocchio::JointModelRevoluteTpl<Scalar, Options, 1> JointModelRY;
  typedef pinocchio::JointModelRevoluteTpl<Scalar, Options, 2> JointModelRZ;
  typedef pinocchio::JointModelRevoluteUnalignedTpl<Scalar, Options> JointModelRevoluteUnaligned;
  typedef pinocchio::JointModelPrismaticTpl<Scalar, Options, 0> JointModelPX;
  typedef pinocchio::JointModelPrismaticTpl<Scalar, Options, 1> JointModelPY;
  typedef pinocchio::JointModelPrismaticTpl<Scalar, Options, 2> JointModelPZ;
  typedef pinocchio::JointModelPrismaticUnalignedTpl<Scalar, Options> JointModelPrismaticUnaligned;
  // Pinocchio's model asks every collection for its mimic joint; our models never hold one.
  typedef pinocchio::JointModelMimicTpl<Scalar, Options, JointCollectionTpl> JointModelMimic;

  typedef boost::variant<JointModelRX, JointModelRY, JointModelRZ, JointModelRevoluteUnaligned,
                         JointModelPX, JointModelPY, JointModelPZ, JointModelPrismaticUnaligned,
                         boost::recursive_wrapper<JointModelMimic>>
      JointModelVariant;

  typedef pinocchio::JointDataRevoluteTpl<Scalar, Options, 0> JointDataRX;
  typedef pinocchio::JointDataRevoluteTpl<Scalar, Options, 1> JointDataRY;
  typedef pinocchio::JointDataRevoluteTpl<Scalar, Options, 2> JointDataRZ;
  typedef pinocchio::JointDataRevoluteUnalignedTpl<Scalar, Options> JointDataRevoluteUnaligned;
  typedef pinocchio::JointDataPrismaticTpl<Scalar, Options, 0> JointDataPX;
  typedef pinocchio::JointDataPrismaticTpl<Scalar, Options, 1> JointDataPY;
  typedef pinocchio::JointDataPrismaticTpl<Scalar, Options, 2> JointDataPZ;
  typedef pinocchio::JointDataPrismaticUnalignedTpl<Scalar, Options> JointDataPrismaticUnaligned;
  typedef pinocchio::JointDataMimicTpl<Scalar, Options, JointCollectionTpl> JointDataMimic;

  typedef boost::variant<JointDataRX, JointDataRY, JointDataRZ, JointDataRevoluteUnaligned,
                         JointDataPX, JointDataPY, JointDataPZ, JointDataPrismaticUnaligned,
                         boost::recursive_wrapper<JointDataMimic>>
      JointDataVariant;
};

using PinocchioModel = pinocchio::ModelTpl<double, 0, JointCollectionTpl>;
using PinocchioData = pinocchio::DataTpl<double, 0, JointCollectionTpl>;
using PinocchioJoint = pinocchio::JointModelTpl<double, 0, JointCollectionTpl>;

}  // namespace korvo::vyr_impl

namespace korvo::vyr_impl::pinocchio_args {

using korvo::vyr_impl::JointCollectionTpl;
using Model = PinocchioModel;
using Data = PinocchioData;
using Joint = PinocchioJoint;
using Scalar = double;
using Vector = Eigen::VectorXd;
using Matrix = Eigen::MatrixXd;
using Matrix6x = PinocchioData::Matrix6x;
using Ref = Eigen::Ref<const Vector>;
using RefArg = const Eigen::MatrixBase<Ref>&;
using SE3 = PinocchioModel::SE3;
using Inertia = PinocchioModel::Inertia;
using Frame = PinocchioModel::Frame;

}  // namespace korvo::vyr_impl::pinocchio_args

// EXPLICIT is `template` (the definitions) or `extern template` (the declarations).
#define KORVO_PINOCCHIO_MODEL_TEMPLATES(EXPLICIT)                                                  \
  /* The model and its data. */                                                                    \
  EXPLICIT K::Model::ModelTpl();                                                                   \
  EXPLICIT JointIndex K::Model::addJoint(const JointIndex, const K::Joint&, const K::SE3&,         \
                                         const std::string&);                                      \
  EXPLICIT JointIndex K::Model::addJoint(const JointIndex, const K::Joint&, const K::SE3&,         \
                                         const std::string&, const K::Vector&, const K::Vector&,   \
                                         const K::Vector&, const K::Vector&);                      \
  EXPLICIT JointIndex K::Model::addJoint(                                                          \
      const JointIndex, const K::Joint&, const K::SE3&, const std::string&, const K::Vector&,      \
      const K::Vector&, const K::Vector&, const K::Vector&, const K::Vector&, const K::Vector&);   \
  EXPLICIT FrameIndex K::Model::addJointFrame(const JointIndex&, int);                             \
  EXPLICIT void K::Model::appendBodyToJoint(const JointIndex, const K::Inertia&, const K::SE3&);   \
  EXPLICIT FrameIndex K::Model::addBodyFrame(const std::string&, const JointIndex&, const K::SE3&, \
                                             int);                                                 \
  EXPLICIT FrameIndex K::Model::addFrame(const K::Frame&, const bool);                             \
  EXPLICIT K::Data::DataTpl(const K::Model&);

namespace pinocchio {
// The lists' short names, inside Pinocchio's namespace where the instantiations must be.
namespace K = korvo::vyr_impl::pinocchio_args;

KORVO_PINOCCHIO_MODEL_TEMPLATES(extern template)

}  // namespace pinocchio
